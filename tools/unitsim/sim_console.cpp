/*
 * Writes one prefixed line to stderr, converting the text with qPrintable.
 */
#include "sim_console.h"

#include <cstdio>

void printSimMessage(const QString &text)
{
    std::fprintf(stderr, "kvt3-unit-sim: %s\n", qPrintable(text));
}
