/*
 * Opens the port that the options name, checks the unit on it, and turns the result into an exit
 * code and a message. open selects either a device path or a COM number, sets the baud rate and
 * connects, giving a port-unavailable outcome with the diagnosis on failure. judge turns the check
 * into a success message or a not-verified outcome, and closes the port in that case. openAndCheck
 * chains the two and prints errors to stderr and the success message as info.
 */
#include "port_opening.h"

#include "comm_port_driver.h"
#include "console.h"
#include "exit_codes.h"
#include "kvt3_line.h"
#include "messages.h"
#include "port_diagnosis_text.h"
#include "port_map.h"
#include "unit_error.h"

#include <QFileInfo>

namespace {

// Unlike unitName, this keeps the full device path rather than only its file name.
QString portName(const Options &options)
{
    return options.device.isEmpty() ? Kvt3PortMap::comName(options.port) : options.device;
}

} // namespace

QString unitName(const Options &options)
{
    return options.device.isEmpty() ? Kvt3PortMap::comName(options.port)
                                    : QFileInfo(options.device).fileName();
}

QString portLabel(const TCommPortDriver &port, const Options &options)
{
    const QString device = port.devicePath();
    // The driver's own path appears in parentheses only when it differs from the name given.
    if (device.isEmpty() || device == portName(options))
        return portName(options);
    return QStringLiteral("%1 (%2)").arg(portName(options), device);
}

namespace UnitOpening {

std::optional<Outcome> open(TCommPortDriver &port, const Options &options)
{
    // A device path, when given, takes precedence over the COM number.
    if (options.device.isEmpty())
        port.SetPort(options.port);
    else
        port.setDevicePath(options.device);
    port.SetBaudRate(options.baud);
    if (port.Connect())
        return std::nullopt;
    return Outcome{ExitCode::PortUnavailable,
                   Kvt3PortDiagnosis::explain(port.lastDiagnosis()).oneLine()};
}

Outcome judge(TCommPortDriver &port, const Options &options, const Kvt3Unit::Check &check)
{
    if (check.ok())
        return {ExitCode::Success,
                Kvt3ctl::tr("%1 at %2 bit/s: KVT3 unit, version %3")
                    .arg(portLabel(port, options))
                    .arg(int(options.baud))
                    .arg(check.versionText)};
    const QString message
        = Kvt3ctl::tr("the unit on %1 did not verify at %2: %3")
              .arg(portLabel(port, options), check.failedStepText(), unitErrorMessage(check.error));
    // The port is left closed whenever verification fails, so a failed check never leaves it open.
    port.Disconnect();
    return {ExitCode::NotVerified, message};
}

} // namespace UnitOpening

int openAndCheck(TCommPortDriver &port, Kvt3Line &line, const Options &options,
                 QString *versionText)
{
    if (const auto failed = UnitOpening::open(port, options)) {
        Console::error(failed->message);
        return failed->exitCode;
    }
    const Kvt3Unit::Check check = Kvt3Unit(line).checkConnection();
    const UnitOpening::Outcome outcome = UnitOpening::judge(port, options, check);
    if (outcome.exitCode != ExitCode::Success) {
        Console::error(outcome.message);
        return outcome.exitCode;
    }
    // The version is written only on success, and only when the caller asks for it.
    if (versionText)
        *versionText = check.versionText;
    Console::info(outcome.message);
    return ExitCode::Success;
}
