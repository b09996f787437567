/*
 * Prefixes each message with "kvt3ctl: " and writes it to stderr; setQuiet sets a file-wide flag
 * that drops info messages but never errors.
 */
#include "console.h"

#include <cstdio>

namespace {
bool s_quiet = false;

void put(const QString &text)
{
    std::fprintf(stderr, "kvt3ctl: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

void Console::setQuiet(bool quiet)
{
    s_quiet = quiet;
}

bool Console::quiet()
{
    return s_quiet;
}

void Console::info(const QString &text)
{
    if (!s_quiet)
        put(text);
}

void Console::error(const QString &text)
{
    put(text);
}
