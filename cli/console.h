#pragma once

#include <QString>

// Messages for the user on stderr, each one line starting "kvt3ctl: ".
// --quiet silences all but errors.
class Console
{
public:
    static void setQuiet(bool quiet);
    static bool quiet();
    static void info(const QString &text);
    static void error(const QString &text);
};
