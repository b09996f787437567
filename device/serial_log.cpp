/*
 * Defines the kvt3.serial category, which shows only warnings and above by default.
 */
#include "serial_log.h"

Q_LOGGING_CATEGORY(lcSerial, "kvt3.serial", QtWarningMsg)
