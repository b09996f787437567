/*
 * Gathers what the system reports about a character device: its driver, whether it sits on USB,
 * the adapter's maker, model and vendor:product id, its by-id name, and for ftdi_sio the latency
 * timer file. describe() finds the device's sysfs folder and udev database entry from its
 * major:minor number, under the roots given in Roots. latencyTimerMs() reads the timer file that
 * describe() found. portSummary() resolves a COM number through Kvt3PortMap and turns describe()'s
 * result into lines of text. A lookup that fails leaves its field empty rather than failing the
 * whole description.
 */
#include "port_info.h"

#include "port_map.h"
#include "wording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Kvt3PortInfo {

namespace {

// Reads a bounded first line and trims it. An unreadable file gives an empty string, which callers
// treat as absent.
QString readLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

// udev's database entry of a device: lines "E:ID_VENDOR=FTDI".
QString udevProperty(const QString &entry, const QString &key)
{
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Key ID_BUS gives the prefix "E:ID_BUS=", so the line "E:ID_BUS=usb" yields "usb". The first
    // matching line wins.
    const QByteArray prefix = "E:" + key.toLatin1() + '=';
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(4096).trimmed();
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return {};
}

// Returns the first non-empty candidate in the order given, so earlier sources take priority. All
// candidates are computed before the call, since they are arguments.
QString firstOf(std::initializer_list<QString> candidates)
{
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return {};
}

// The USB device (the folder with idVendor) above a tty's sysfs device.
QString usbDeviceFolder(const QString &start, const QString &sysRoot)
{
    // Made canonical so it compares equal to the walked path, which also starts canonical.
    const QString root = QFileInfo(sysRoot).canonicalFilePath();
    QDir dir(start);
    // Walks upward, stopping at the sys root or /. An empty start, as from a missing sysfs link,
    // skips the loop, and cdUp fails on a parent that does not exist.
    while (!dir.path().isEmpty() && dir.path() != root && dir.path() != QLatin1String("/")) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("idVendor"))))
            return dir.path();
        if (!dir.cdUp())
            break;
    }
    return {};
}

QString byIdName(const QString &device, const QString &byIdRoot)
{
    const QDir dir(byIdRoot);
    // device must already be canonical, as resolveDevice returns it, for the comparison to match.
    // The first matching name in name order wins.
    for (const QString &name : dir.entryList(QDir::System | QDir::Files, QDir::Name)) {
        if (QFileInfo(dir.filePath(name)).canonicalFilePath() == device)
            return dir.filePath(name);
    }
    return {};
}

} // namespace

DeviceInfo describe(const QString &device, const Roots &roots)
{
    DeviceInfo info;
    struct stat node
    {
    };
    // A path that cannot be stat'ed, or is not a character device, yields an empty DeviceInfo.
    if (::stat(QFile::encodeName(device).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
        return info;
    // The major:minor pair, for example "188:0", names both the sysfs /dev/char entry and udev's
    // data file "c188:0".
    const QString number
        = QStringLiteral("%1:%2").arg(major(node.st_rdev)).arg(minor(node.st_rdev));
    const QString sysDevice
        = roots.sys + QStringLiteral("/dev/char/") + number + QStringLiteral("/device");
    // The last folder name of the driver link's target, such as ftdi_sio. It is empty when there
    // is no driver link.
    info.driver = QFileInfo(QFileInfo(sysDevice + QStringLiteral("/driver")).canonicalFilePath())
                      .fileName();

    const QString udev = roots.udevData + QStringLiteral("/c") + number;
    const QString usbDir = usbDeviceFolder(QFileInfo(sysDevice).canonicalFilePath(), roots.sys);
    // USB if a folder with idVendor sits above the device in sysfs, or if udev records ID_BUS=usb.
    info.usb = !usbDir.isEmpty() || udevProperty(udev, QStringLiteral("ID_BUS")) == "usb";
    if (info.usb) {
        // Reads an attribute of the USB folder. It is empty when no folder was found, so udev's
        // values take over in firstOf.
        const auto sysfs = [&](const char *name) {
            return usbDir.isEmpty() ? QString()
                                    : readLine(usbDir + QLatin1Char('/') + QLatin1String(name));
        };
        // Readable names come first: udev's database name, then the device's own string, then
        // udev's raw value.
        info.maker
            = firstOf({udevProperty(udev, QStringLiteral("ID_VENDOR_FROM_DATABASE")),
                       sysfs("manufacturer"), udevProperty(udev, QStringLiteral("ID_VENDOR"))});
        info.model = firstOf({udevProperty(udev, QStringLiteral("ID_MODEL_FROM_DATABASE")),
                              sysfs("product"), udevProperty(udev, QStringLiteral("ID_MODEL"))});
        const QString vendor
            = firstOf({sysfs("idVendor"), udevProperty(udev, QStringLiteral("ID_VENDOR_ID"))});
        const QString product
            = firstOf({sysfs("idProduct"), udevProperty(udev, QStringLiteral("ID_MODEL_ID"))});
        // The id is written only when both halves are known, as "vendor:product".
        if (!vendor.isEmpty() && !product.isEmpty())
            info.usbId = vendor + QLatin1Char(':') + product;
    }
    info.byId = byIdName(device, roots.byId);
    // Only ftdi_sio is checked for a timer. For other drivers latencyTimerFile stays empty, and
    // latencyTimerMs gives -1.
    if (info.driver == QLatin1String("ftdi_sio")) {
        const QString timer = sysDevice + QStringLiteral("/latency_timer");
        if (QFileInfo::exists(timer))
            info.latencyTimerFile = timer;
    }
    return info;
}

// Returns -1 when there is no timer file or its content is not a whole number.
int latencyTimerMs(const DeviceInfo &info)
{
    if (info.latencyTimerFile.isEmpty())
        return -1;
    bool ok = false;
    const int ms = readLine(info.latencyTimerFile).toInt(&ok);
    return ok ? ms : -1;
}

QString portSummary(int comNumber, const Roots &roots)
{
    // An empty path means the COM number is outside the map, and no summary is written.
    const QString named = Kvt3PortMap::devicePathFor(comNumber);
    if (named.isEmpty())
        return {};
    const auto word = [](const char *source) {
        return Kvt3Wording::text("Kvt3PortInfo", source, Kvt3Wording::Language::User);
    };
    const QFileInfo link(named);
    QString device;
    // present also requires a character device that is a serial port, since resolveDevice refuses
    // other kinds.
    const bool present = Kvt3PortMap::resolveDevice(named, device);
    const QString com = QString::number(comNumber);
    QString line;
    if (link.isSymLink()) {
        // A present link shows the device it resolves to, and a broken one shows what it points
        // at.
        const QString target = present ? device : link.symLinkTarget();
        line = present
            ? word(QT_TRANSLATE_NOOP("Kvt3PortInfo", "COM%1 is %2 through the link %3: present"))
            : word(
                QT_TRANSLATE_NOOP("Kvt3PortInfo", "COM%1 is %2 through the link %3: not present"));
        line = line.arg(com, target, named);
    } else {
        line = present ? word(QT_TRANSLATE_NOOP("Kvt3PortInfo", "COM%1 is %2: present"))
                       : word(QT_TRANSLATE_NOOP("Kvt3PortInfo", "COM%1 is %2: not present"));
        line = line.arg(com, named);
    }
    QStringList lines{line};
    if (present) {
        const DeviceInfo info = describe(device, roots);
        if (info.usb) {
            QString adapter
                = word(QT_TRANSLATE_NOOP("Kvt3PortInfo", "USB adapter: %1"))
                      .arg(QStringList{info.maker, info.model}.join(QLatin1Char(' ')).trimmed());
            if (!info.usbId.isEmpty())
                adapter += QStringLiteral(" (%1)").arg(info.usbId);
            if (!info.driver.isEmpty())
                adapter += word(QT_TRANSLATE_NOOP("Kvt3PortInfo", ", driver %1")).arg(info.driver);
            lines << adapter;
        }
        if (!info.byId.isEmpty())
            lines << info.byId;
    }
    // The first line states where COMn leads and whether it is present, followed by the adapter
    // line and the by-id path when known.
    return lines.join(QLatin1Char('\n'));
}

} // namespace Kvt3PortInfo
