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
    if (portNumber < FirstPort || portNumber > LastPort)
        return {};
    const QString link = linkDirectory() + QLatin1Char('/') + comName(portNumber);
    if (QFileInfo(link).isSymLink() || QFileInfo::exists(link))
        return link;
    return fixedDevice(portNumber);
}

// Terminals that are character devices but no serial line to a unit: opening
// them would write commands into somebody's console or make a new pty.
static QString notASerialPort(dev_t node)
{
    const unsigned int kind = major(node);
    const unsigned int number = minor(node);
    if (kind == 5 && number == 0)
        return QStringLiteral("the controlling terminal");
    if (kind == 5 && number == 1)
        return QStringLiteral("the system console");
    if (kind == 5 && number == 2)
        return QStringLiteral("the pseudo-terminal multiplexer");
    if (kind == 4 && number < 64)
        return QStringLiteral("a virtual console");
    return {};
}

static bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

bool resolveDevice(const QString &path, QString &device, QString *why)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::stat(encoded.constData(), &info) != 0) {
        if (errno == ELOOP)
            return fail(why, QStringLiteral("%1 is a link loop").arg(path));
        if (errno == ENOENT || errno == ENOTDIR)
            return fail(why, QStringLiteral("%1 does not exist").arg(path));
        return fail(why,
                    QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return fail(why, QStringLiteral("%1 does not exist").arg(path));
    if (!S_ISCHR(info.st_mode))
        return fail(why, QStringLiteral("%1 is not a character device").arg(canonical));
    if (const QString other = notASerialPort(info.st_rdev); !other.isEmpty())
        return fail(why, QStringLiteral("%1 is %2, not a serial port").arg(canonical, other));
    device = canonical;
    return true;
}

} // namespace Kvt3PortMap
