/*
 * Writes user messages to stderr behind the program's name and keeps one status line in file-local
 * state. Each message erases that line, prints itself, then redraws it. Quiet mode drops info but
 * never errors.
 */
#include "console.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {
bool s_quiet = false;
QByteArray s_status;

// Back to the start of the line and the rest of it erased.
constexpr char ClearLine[] = "\r\x1b[K";

// Erases and redraws only while a status line is held, so output without one carries no escape
// codes.
void put(const QString &text)
{
    if (!s_status.isEmpty())
        std::fputs(ClearLine, stderr);
    std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    if (!s_status.isEmpty())
        std::fputs(s_status.constData(), stderr);
    std::fflush(stderr);
}
} // namespace

bool Console::showsStatus()
{
    return !s_quiet && ::isatty(STDERR_FILENO) == 1;
}

void Console::status(const QString &text)
{
    const bool shown = !s_status.isEmpty();
    s_status = text.toLocal8Bit();
    // Nothing is written when the line was empty and stays empty; otherwise it is erased and the
    // new text drawn.
    if (!shown && s_status.isEmpty())
        return;
    std::fputs(ClearLine, stderr);
    std::fputs(s_status.constData(), stderr);
    std::fflush(stderr);
}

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
