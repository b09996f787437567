#include "port_opening.h"

#include "comm_port_driver.h"
#include "console.h"
#include "exit_codes.h"
#include "kvt3_unit.h"
#include "port_diagnosis_text.h"
#include "port_map.h"
#include "protocol.h"
#include "unit_error.h"

namespace {

QString portName(const Options &options)
{
    return options.device.isEmpty() ? Kvt3PortMap::comName(options.port) : options.device;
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

QString openFailureText(const TCommPortDriver &port)
{
    return Kvt3PortDiagnosis::explain(port.lastDiagnosis()).oneLine();
}

int openAndCheck(TCommPortDriver &port, const Options &options, QByteArray *version)
{
    if (options.device.isEmpty())
        port.SetPort(options.port);
    else
        port.setDevicePath(options.device);
    port.SetBaudRate(options.baud);
    if (!port.Connect()) {
        Console::error(openFailureText(port));
        return ExitCode::PortUnavailable;
    }
    Kvt3Line line(&port);
    Kvt3Unit unit(line);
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
                      .arg(int(options.baud))
                      .arg(Kvt3Protocol::replyToText(check.version)));
    return ExitCode::Success;
}
