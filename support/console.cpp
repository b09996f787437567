#include "console.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
bool s_quiet = false;

void put(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

void Console::setQuiet(bool quiet)
{
    s_quiet = quiet;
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
