/*
 * Maps COM numbers to device paths and checks that a path leads to a usable serial device. A COM
 * number first looks for a per-user link named COMn in linkDirectory(). Without one, a fixed table
 * maps COM1–4 to ttyS0–3, COM5–12 to ttyUSB0–7 and COM13–20 to ttyACM0–7. resolveDevice() then
 * follows the path and refuses missing paths, link loops, non-character devices and terminals that
 * are not serial lines. On success it gives the canonical device; on failure it gives a reason as
 * a Message that is translated later.
 */
#include "port_map.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Kvt3PortMap {

QString comName(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

QString linkDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/KVT3_Demo/ports");
}

// Numbers outside 1–20 give an empty path.
static QString fixedDevice(int portNumber)
{
    if (portNumber >= 1 && portNumber <= 4)
        return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
    if (portNumber >= 5 && portNumber <= 12)
        return QStringLiteral("/dev/ttyUSB%1").arg(portNumber - 5);
    if (portNumber >= 13 && portNumber <= 20)
        return QStringLiteral("/dev/ttyACM%1").arg(portNumber - 13);
    return {};
}

QString devicePathFor(int portNumber)
{
    // A number outside FirstPort..LastPort gives an empty path, which callers read as no such
    // port.
    if (portNumber < FirstPort || portNumber > LastPort)
        return {};
    const QString link = linkDirectory() + QLatin1Char('/') + comName(portNumber);
    // isSymLink also catches a dangling link, which exists() alone reports as missing. The broken
    // link is therefore returned and can be diagnosed.
    if (QFileInfo(link).isSymLink() || QFileInfo::exists(link))
        return link;
    return fixedDevice(portNumber);
}

// Terminals that are character devices but no serial line to a unit: opening
// them would write commands into somebody's console or make a new pty.
static const char *notASerialPort(dev_t node)
{
    // The major and minor of the device number identify the terminal kinds refused below.
    const unsigned int kind = major(node);
    const unsigned int number = minor(node);
    if (kind == 5 && number == 0)
        return QT_TRANSLATE_NOOP("Kvt3PortMap",
                                 "%1 is the controlling terminal, not a serial port");
    if (kind == 5 && number == 1)
        return QT_TRANSLATE_NOOP("Kvt3PortMap", "%1 is the system console, not a serial port");
    if (kind == 5 && number == 2)
        return QT_TRANSLATE_NOOP("Kvt3PortMap",
                                 "%1 is the pseudo-terminal multiplexer, not a serial port");
    if (kind == 4 && number < 64)
        return QT_TRANSLATE_NOOP("Kvt3PortMap", "%1 is a virtual console, not a serial port");
    return nullptr;
}

// Stores the message untranslated when why is given. It always returns false, so callers can
// return its result directly.
static bool fail(Kvt3Wording::Message *why, const char *source, const QStringList &args)
{
    if (why)
        *why = {"Kvt3PortMap", source, args};
    return false;
}

bool resolveDevice(const QString &path, QString &device, Kvt3Wording::Message *why)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info
    {
    };
    // stat follows links, so errors here describe the whole chain: ELOOP for a cycle, ENOENT or
    // ENOTDIR for a missing step.
    if (::stat(encoded.constData(), &info) != 0) {
        if (errno == ELOOP)
            return fail(why, QT_TRANSLATE_NOOP("Kvt3PortMap", "%1 is a link loop"), {path});
        if (errno == ENOENT || errno == ENOTDIR)
            return fail(why, QT_TRANSLATE_NOOP("Kvt3PortMap", "%1 does not exist"), {path});
        // The system's words, in the system's language.
        return fail(why, "%1: %2", {path, QString::fromLocal8Bit(strerror(errno))});
    }
    // Resolves every link. The result is checked for emptiness in case the path is gone after stat
    // succeeded.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return fail(why, QT_TRANSLATE_NOOP("Kvt3PortMap", "%1 does not exist"), {path});
    // Reported by canonical path, so the message names the real file rather than the link.
    if (!S_ISCHR(info.st_mode))
        return fail(why, QT_TRANSLATE_NOOP("Kvt3PortMap", "%1 is not a character device"),
                    {canonical});
    if (const char *other = notASerialPort(info.st_rdev))
        return fail(why, other, {canonical});
    device = canonical;
    return true;
}

// Turns the refusal into text with text()'s default wording, and only on failure.
bool resolveDevice(const QString &path, QString &device, QString *why)
{
    Kvt3Wording::Message refusal;
    const bool resolved = resolveDevice(path, device, &refusal);
    if (why && !resolved)
        *why = refusal.text();
    return resolved;
}

} // namespace Kvt3PortMap
