#include "port_diagnosis_text.h"

#include "port_map.h"

#include <QFileInfo>
#include <QStringList>

namespace Kvt3PortDiagnosis {

namespace {

QString portName(const Diagnosis &d)
{
    return d.comNumber > 0 ? Kvt3PortMap::comName(d.comNumber) : d.named;
}

// "COM3 (/dev/ttyUSB0)", or the name alone when it is the device itself. A
// port refused before it resolved to a device shows where its link is.
QString where(const Diagnosis &d)
{
    const QString name = portName(d);
    const QString path = d.device.isEmpty() ? d.named : d.device;
    if (path.isEmpty() || path == name)
        return name;
    return QStringLiteral("%1 (%2)").arg(name, path);
}

// Where COMn leads, for a port that is not there: the fixed table's device,
// or the link and what it points to.
QString missingText(const Diagnosis &d)
{
    if (d.comNumber <= 0)
        return QStringLiteral("%1 does not exist").arg(d.named);
    const QFileInfo link(d.named);
    if (link.isSymLink())
        return QStringLiteral("COM%1 maps to %2 through the link %3, and it does not exist")
            .arg(d.comNumber)
            .arg(link.symLinkTarget(), d.named);
    return QStringLiteral("COM%1 maps to %2, which does not exist").arg(d.comNumber).arg(d.named);
}

QString modeText(uint mode)
{
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

Explanation permissionText(const Diagnosis &d)
{
    const Permission &p = d.permission;
    const QString denied = QStringLiteral("cannot open %1: permission denied; ").arg(where(d));
    switch (p.access) {
    case Access::NotLoggedInAgain:
        return {denied
                    + QStringLiteral("%1 is in the %2 group, but this session started before "
                                     "that and does not have it yet (to use serial ports your "
                                     "user must be in the dialout group)")
                          .arg(p.user, p.group),
                QStringLiteral("log out and in again (or run the program under newgrp %1)")
                    .arg(p.group),
                {QStringLiteral("newgrp %1").arg(p.group)}};
    case Access::NotInGroup:
        return {denied
                    + QStringLiteral("to use serial ports your user must be in the dialout group, "
                                     "and %1 is not in it")
                          .arg(p.user),
                QStringLiteral("sudo adduser %1 dialout, then log in again").arg(p.user),
                {QStringLiteral("sudo adduser %1 dialout").arg(p.user)}};
    case Access::OtherGroup:
        return {denied
                    + QStringLiteral("the device belongs to %1:%2 with mode %3, not to the "
                                     "dialout group that serial ports normally have")
                          .arg(p.owner, p.group, modeText(p.mode)),
                QStringLiteral("a udev rule should give it GROUP=\"dialout\", MODE=\"0660\" "
                               "(see Troubleshooting in the README)"),
                {QStringLiteral("GROUP=\"dialout\", MODE=\"0660\"")}};
    case Access::Unknown:
        break;
    }
    return {denied + QStringLiteral("to use serial ports your user must be in the dialout group"),
            QStringLiteral("sudo adduser $USER dialout, then log in again"),
            {QStringLiteral("sudo adduser $USER dialout")}};
}

QString holderList(const Diagnosis &d)
{
    if (d.holders.isEmpty())
        return QStringLiteral("which one could not be found");
    QStringList holders;
    for (const Holder &holder : d.holders)
        holders << QStringLiteral("%1 (pid %2)").arg(holder.name).arg(holder.pid);
    return holders.join(QStringLiteral(", "));
}

} // namespace

QString Explanation::oneLine() const
{
    return fix.isEmpty() ? reason : reason + QStringLiteral("; ") + fix;
}

Explanation explain(const Diagnosis &d)
{
    switch (d.reason) {
    case Reason::Missing:
        return {QStringLiteral("cannot open %1: %2").arg(portName(d), missingText(d)),
                QStringLiteral("plug the adapter in, or pick the COM number of its device "
                               "(ls -l /dev/serial/by-id)"),
                {QStringLiteral("ls -l /dev/serial/by-id")}};
    case Reason::NotCharacterDevice:
        // A terminal such as /dev/tty is a character device too; the port map
        // says what it is instead.
        return {QStringLiteral("cannot open %1: %2").arg(where(d), d.refusal),
                QStringLiteral("point the link at the serial device")};
    case Reason::PermissionDenied:
        return permissionText(d);
    case Reason::Held:
        return {QStringLiteral("cannot open %1: it is held by another program: %2")
                    .arg(where(d), holderList(d)),
                QStringLiteral("end that program or let it close the port, then try again")};
    case Reason::Exclusive:
        return {QStringLiteral("cannot open %1: it is held by another program in exclusive "
                               "mode: %2")
                    .arg(where(d), holderList(d)),
                QStringLiteral("end that program or let it close the port, then try again")};
    case Reason::None:
    case Reason::Other:
        break;
    }
    return {QStringLiteral("cannot open %1: %2").arg(where(d), d.systemError), {}};
}

} // namespace Kvt3PortDiagnosis
