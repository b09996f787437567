#include "port_map.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace Kvt3PortMap {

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
    const QString link = linkDirectory() + QStringLiteral("/COM%1").arg(portNumber);
    if (QFileInfo(link).isSymLink() || QFileInfo::exists(link))
        return link;
    return fixedDevice(portNumber);
}

bool resolveDevice(const QString &path, QString &device, QString *why)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        if (why)
            *why = QStringLiteral("%1 does not exist").arg(path);
        return false;
    }
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(canonical).constData(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        if (why)
            *why = QStringLiteral("%1 is not a character device").arg(canonical);
        return false;
    }
    device = canonical;
    return true;
}

} // namespace Kvt3PortMap
