#pragma once

#include <QString>

// Messages for the user on stderr, each one line starting with the program's
// name (QCoreApplication::applicationName()) and ": ". Quiet silences all but
// errors.
class Console
{
public:
    static void setQuiet(bool quiet);
    static void info(const QString &text);
    static void error(const QString &text);
};
