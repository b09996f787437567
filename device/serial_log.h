#pragma once

#include <QLoggingCategory>

// Diagnostics of the serial line, off unless enabled with
// QT_LOGGING_RULES="kvt3.serial.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSerial)
