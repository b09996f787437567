#include "port_opening.h"

#include "comm_port_driver.h"
#include "console.h"
#include "exit_codes.h"
#include "kvt3_unit.h"
#include "port_diagnosis.h"
#include "port_map.h"
#include "protocol.h"
#include "unit_error.h"

#include <QFileInfo>

using Kvt3PortDiagnosis::Reason;

namespace {

QString namedPath(const Options &options)
{
    return options.device.isEmpty() ? Kvt3PortMap::devicePathFor(options.port) : options.device;
}

QString portName(const Options &options)
{
    return options.device.isEmpty() ? QStringLiteral("COM%1").arg(options.port) : options.device;
}

// Where COMn leads, for a port that is not there: the fixed table's device,
// or the link and what it points to.
QString missingText(const Options &options, const QString &named)
{
    if (!options.device.isEmpty())
        return QStringLiteral("%1 does not exist").arg(named);
    const QFileInfo link(named);
    if (link.isSymLink())
        return QStringLiteral("COM%1 maps to %2 through the link %3, and it does not exist")
            .arg(options.port)
            .arg(link.symLinkTarget(), named);
    return QStringLiteral("COM%1 maps to %2, which does not exist").arg(options.port).arg(named);
}

const char *stepText(int step)
{
    switch (step) {
    case 1:
        return "step 1, presence probe: \"?\" expects \"OK\"";
    case 2:
        return "step 2, model identity: \"U?\" expects 4 characters";
    case 3:
        return "step 3, identity compared: the unit must say \"KVT3\"";
    case 4:
        return "step 4, version: \"V?\" expects 4 characters";
    }
    return "unknown step";
}

} // namespace

QString portLabel(const TCommPortDriver &port, const Options &options)
{
    const QString device = port.devicePath();
    if (device.isEmpty() || device == portName(options))
        return portName(options);
    return QStringLiteral("%1 (%2)").arg(portName(options), device);
}

QString openFailureText(const TCommPortDriver &port, const Options &options)
{
    const QString named = namedPath(options);
    const Kvt3PortDiagnosis::Diagnosis d = Kvt3PortDiagnosis::diagnose(named);
    const QString where = d.device.isEmpty() || d.device == portName(options)
        ? portName(options)
        : QStringLiteral("%1 (%2)").arg(portName(options), d.device);
    switch (d.reason) {
    case Reason::Missing:
        return QStringLiteral("cannot open %1: %2")
            .arg(portName(options), missingText(options, named));
    case Reason::NotCharacterDevice:
        return QStringLiteral("cannot open %1: %2 leads to %3, which is not a character device")
            .arg(portName(options), named, QFileInfo(named).canonicalFilePath());
    case Reason::PermissionDenied:
        return QStringLiteral("cannot open %1: permission denied; to use serial ports your user "
                              "must be in the dialout group (sudo adduser $USER dialout, then "
                              "log in again)")
            .arg(where);
    case Reason::Held: {
        QStringList holders;
        for (const Kvt3PortDiagnosis::Holder &holder : d.holders)
            holders << QStringLiteral("%1 (pid %2)").arg(holder.name).arg(holder.pid);
        return QStringLiteral("cannot open %1: it is held by another program: %2")
            .arg(where,
                 holders.isEmpty() ? QStringLiteral("which one could not be found")
                                   : holders.join(QStringLiteral(", ")));
    }
    case Reason::None:
    case Reason::Other:
        break;
    }
    return QStringLiteral("cannot open %1: %2").arg(where, port.lastError());
}

int openAndCheck(TCommPortDriver &port, const Options &options, QByteArray *version)
{
    if (options.device.isEmpty())
        port.SetPort(options.port);
    else
        port.setDevicePath(options.device);
    port.SetBaudRate(options.baud == 38400 ? TCommPortDriver::br38400 : TCommPortDriver::br115200);
    if (!port.Connect()) {
        Console::error(openFailureText(port, options));
        return ExitCode::PortUnavailable;
    }
    Kvt3Unit unit(&port);
    const Kvt3Unit::Check check = unit.checkConnection();
    if (!check.ok()) {
        Console::error(QStringLiteral("the unit on %1 did not verify at %2: %3")
                           .arg(portLabel(port, options), QLatin1String(stepText(check.failedStep)),
                                QLatin1String(unitErrorText(check.error))));
        port.Disconnect();
        return ExitCode::NotVerified;
    }
    if (version)
        *version = check.version;
    Console::info(QStringLiteral("%1 at %2 bit/s: KVT3 unit, version %3")
                      .arg(portLabel(port, options))
                      .arg(options.baud)
                      .arg(Kvt3Protocol::replyToText(check.version)));
    return ExitCode::Success;
}
