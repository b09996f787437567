#pragma once

#include <QString>

// Messages for the user on stderr, each one line starting with the program's
// name (QCoreApplication::applicationName()) and ": ". Quiet silences all but
// errors.
//
// A status line may stand below them on a terminal: rewritten in place, taken
// away before each message and drawn again after it, so that the two never
// run into each other.
class Console
{
public:
    static void setQuiet(bool quiet);
    static void info(const QString &text);
    static void error(const QString &text);

    // True when stderr is a terminal and not quiet: where a status line goes.
    static bool showsStatus();
    // Replaces the status line; an empty text clears it.
    static void status(const QString &text);
};
