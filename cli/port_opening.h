#pragma once

#include "kvt3_unit.h"
#include "options.h"

#include <QString>

#include <optional>

class Kvt3Line;
class TCommPortDriver;

// Opening the port the options name and checking the unit on it, in the
// words the user needs: kvt3ctl's first open and every reconnect of a
// recording go through here.
namespace UnitOpening {

// What it came to: ExitCode::Success, or the exit code (port unavailable,
// unit not verified) with the message that says why.
struct Outcome
{
    int exitCode = 0;
    QString message;
};

// Opens the port; only a failure gives an outcome.
std::optional<Outcome> open(TCommPortDriver &port, const Options &options);
// What the check on the open port came to; a failed one closes the port.
Outcome judge(TCommPortDriver &port, const Options &options, const Kvt3Unit::Check &check);

} // namespace UnitOpening

// Both, waited for, with the messages on stderr. Gives 0 or the exit code;
// the version as shown goes to `versionText`.
int openAndCheck(TCommPortDriver &port, Kvt3Line &line, const Options &options,
                 QString *versionText = nullptr);

// The unit's name in a recording: "COM3", or the --device path's file name
// ("usb-FTDI_...-port0" for /dev/serial/by-id/usb-FTDI_...-port0).
QString unitName(const Options &options);

// "COM3 (/dev/pts/4)" or the --device path, for messages.
QString portLabel(const TCommPortDriver &port, const Options &options);
