/*
 * Turns a Diagnosis of a port that failed to open into an Explanation made of a reason sentence, a
 * suggested fix and, in a third part, the bare command or setting text, which is left
 * untranslated. explain() picks the wording by d.reason. It uses helpers that name the port
 * (portName, where), describe a missing path or a permission problem, or list the programs holding
 * the port. Every text goes through a Words object bound to the requested language. explain() also
 * stores that language in the Explanation, so oneLine() can later join reason and fix in the same
 * language.
 */
#include "port_diagnosis_text.h"

#include "port_map.h"

#include <QFileInfo>
#include <QStringList>

namespace Kvt3PortDiagnosis {

namespace {

// Every text here is worded in one language, the one explain() was asked for.
class Words
{
public:
    explicit Words(Kvt3Wording::Language language)
        : m_language(language)
    { }
    // Looks source up under the Kvt3PortDiagnosis context in the stored language, so callers pass
    // strings marked with QT_TRANSLATE_NOOP in that same context.
    QString operator()(const char *source) const
    {
        return Kvt3Wording::text("Kvt3PortDiagnosis", source, m_language);
    }

private:
    Kvt3Wording::Language m_language;
};

// A COM number above zero gives the COM name, for example 3 gives "COM3". Otherwise the port was
// named by path, and d.named itself is its name.
QString portName(const Diagnosis &d)
{
    return d.comNumber > 0 ? Kvt3PortMap::comName(d.comNumber) : d.named;
}

// "COM3 (/dev/ttyUSB0)", or the name alone when it is the device itself. A
// port refused before it resolved to a device shows where its link is.
QString where(const Diagnosis &d)
{
    const QString name = portName(d);
    // Prefers the resolved device. A port refused before it resolved has an empty device, so the
    // named path is shown in its place.
    const QString path = d.device.isEmpty() ? d.named : d.device;
    // When the port was named by its device path, name and path are equal and would read
    // "/dev/ttyUSB0 (/dev/ttyUSB0)", so only the name is returned.
    if (path.isEmpty() || path == name)
        return name;
    return QStringLiteral("%1 (%2)").arg(name, path);
}

// Where COMn leads, for a port that is not there: the fixed table's device,
// or the link and what it points to.
QString missingText(const Diagnosis &d, const Words &word)
{
    // Without a COM number there is no mapping to describe, only the path that was named.
    if (d.comNumber <= 0)
        return word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis", "%1 does not exist")).arg(d.named);
    const QFileInfo link(d.named);
    // A COMn link from the link directory shows both the link and what it points to.
    if (link.isSymLink())
        return word(
                   QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                     "COM%1 maps to %2 through the link %3, and it does not exist"))
            .arg(QString::number(d.comNumber), link.symLinkTarget(), d.named);
    // Otherwise d.named is the fixed table's device, such as /dev/ttyUSB0 for COM5.
    return word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis", "COM%1 maps to %2, which does not exist"))
        .arg(QString::number(d.comNumber), d.named);
}

QString modeText(uint mode)
{
    // Octal, zero-padded to four digits: a mode of decimal 432 becomes "0660".
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

Explanation permissionText(const Diagnosis &d, const Words &word)
{
    const Permission &p = d.permission;
    // Shared frame of every permission reason: %1 is where the port is, and %2 is the cause chosen
    // below.
    const QString denied
        = word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis", "cannot open %1: permission denied; %2"));
    switch (p.access) {
    // The user is already in the group but the running session lacks it, so the fix is a new login
    // or newgrp, not adding the user again.
    case Access::NotLoggedInAgain:
        return {denied.arg(where(d),
                           word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                                  "%1 is in the %2 group, but this session started "
                                                  "before that and does not have it yet (to use "
                                                  "serial ports your user must be in the dialout "
                                                  "group)"))
                               .arg(p.user, p.group)),
                word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                       "log out and in again (or run the program under newgrp %1)"))
                    .arg(p.group),
                {QStringLiteral("newgrp %1").arg(p.group)}};
    case Access::NotInGroup:
        return {denied.arg(where(d),
                           word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                                  "to use serial ports your user must be in the "
                                                  "dialout group, and %1 is not in it"))
                               .arg(p.user)),
                word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                       "sudo adduser %1 dialout, then log in again"))
                    .arg(p.user),
                {QStringLiteral("sudo adduser %1 dialout").arg(p.user)}};
    // The user's groups may be fine here, because the device node's own group is not dialout, so
    // the fix is a udev rule rather than a group change.
    case Access::OtherGroup:
        return {
            denied.arg(where(d),
                       word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                              "the device belongs to %1:%2 with mode %3, not to "
                                              "the dialout group that serial ports normally "
                                              "have"))
                           .arg(p.owner, p.group, modeText(p.mode))),
            word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                   "a udev rule should give it GROUP=\"dialout\", MODE=\"0660\" "
                                   "(see Troubleshooting in the README)")),
            {QStringLiteral("GROUP=\"dialout\", MODE=\"0660\"")}};
    case Access::Unknown:
        // Unknown falls through to the generic advice after the switch. That advice names no user,
        // so its command uses $USER.
        break;
    }
    return {denied.arg(where(d),
                       word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                              "to use serial ports your user must be in the "
                                              "dialout group"))),
            word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                   "sudo adduser $USER dialout, then log in again")),
            {QStringLiteral("sudo adduser $USER dialout")}};
}

// Lists each holder as "name (pid N)" joined by commas, for example "a (pid 12), b (pid 34)". An
// empty list gives a phrase saying the holder was not found, which still completes the sentence
// after its colon.
QString holderList(const Diagnosis &d, const Words &word)
{
    if (d.holders.isEmpty())
        return word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis", "which one could not be found"));
    QStringList holders;
    for (const Holder &holder : d.holders)
        holders << QStringLiteral("%1 (pid %2)").arg(holder.name).arg(holder.pid);
    return holders.join(QStringLiteral(", "));
}

} // namespace

// With no fix only the reason is returned, so no dangling separator appears. Otherwise the
// translated "%1; %2" joins them in the language explain() stored.
QString Explanation::oneLine() const
{
    if (fix.isEmpty())
        return reason;
    return Kvt3Wording::text("Kvt3PortDiagnosis", QT_TRANSLATE_NOOP("Kvt3PortDiagnosis", "%1; %2"),
                             language)
        .arg(reason, fix);
}

// Chooses reason and fix by d.reason. Each case builds the whole Explanation in brace order:
// reason sentence, then fix, then the bare command text where there is one.
Explanation explain(const Diagnosis &d, Kvt3Wording::Language language)
{
    const Words word(language);
    const QString cannotOpen = word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis", "cannot open %1: %2"));
    // Held and Exclusive share this fix.
    const QString endThatProgram = word(QT_TRANSLATE_NOOP(
        "Kvt3PortDiagnosis", "end that program or let it close the port, then try again"));
    Explanation e;
    switch (d.reason) {
    case Reason::Missing:
        // Uses portName rather than where, since missingText already spells out the path or link.
        e = {cannotOpen.arg(portName(d), missingText(d, word)),
             word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                    "plug the adapter in, or pick the COM number of its device "
                                    "(ls -l /dev/serial/by-id)")),
             {QStringLiteral("ls -l /dev/serial/by-id")}};
        break;
    case Reason::NotCharacterDevice:
        // A terminal such as /dev/tty is a character device too; the port map
        // says what it is instead.
        e = {cannotOpen.arg(where(d), d.refusal.text(language)),
             word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis", "point the link at the serial device"))};
        break;
    case Reason::PermissionDenied:
        e = permissionText(d, word);
        break;
    case Reason::Held:
        e = {word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                    "cannot open %1: it is held by another program: %2"))
                 .arg(where(d), holderList(d, word)),
             endThatProgram};
        break;
    case Reason::Exclusive:
        e = {word(QT_TRANSLATE_NOOP("Kvt3PortDiagnosis",
                                    "cannot open %1: it is held by another program in exclusive "
                                    "mode: %2"))
                 .arg(where(d), holderList(d, word)),
             endThatProgram};
        break;
    // None and Other carry only the system's own error text and no fix, so oneLine() returns just
    // the reason.
    case Reason::None:
    case Reason::Other:
        e = {cannotOpen.arg(where(d), d.systemError), {}};
        break;
    }
    // Set after the switch because every case assigns e whole, which would overwrite a language
    // set earlier. oneLine() needs it to translate its separator.
    e.language = language;
    return e;
}

} // namespace Kvt3PortDiagnosis
