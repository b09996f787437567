#pragma once

#include <QDebug>
#include <QLoggingCategory>
#include <QString>

// Diagnostics of the serial line, off unless enabled with
// QT_LOGGING_RULES="kvt3.serial.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSerial)

// What a log line about one of several lines starts with: the name the
// line's owner gave it and a colon, or nothing for a line with no name.
struct SerialLogName
{
    const QString &name;
};

inline QDebug operator<<(QDebug debug, SerialLogName line)
{
    if (!line.name.isEmpty()) {
        // space() writes the space after the colon.
        debug.nospace() << line.name << ':';
        debug.space();
    }
    return debug;
}
