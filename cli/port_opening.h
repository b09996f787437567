#pragma once

#include "options.h"

class TCommPortDriver;

// Opens the port the options name and runs the connection check, with the
// messages the user needs when either fails. Gives 0, or the exit code
// (port unavailable or unit not verified) after saying why on stderr. The
// version the check read goes to `version`.
int openAndCheck(TCommPortDriver &port, const Options &options, QByteArray *version = nullptr);

// "COM3 (/dev/pts/4)" or the --device path, for messages.
QString portLabel(const TCommPortDriver &port, const Options &options);

// Why the last Connect failed and what to do about it, as one line naming
// the device.
QString openFailureText(const TCommPortDriver &port);
