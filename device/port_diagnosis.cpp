/*
 * Works out why a named port will not open. It resolves the name to a character device, then
 * probes it with a non-blocking open, the exclusive-mode ioctl and a non-blocking flock, and maps
 * the outcome to a Reason. A permission failure adds the node's owner, group and mode and how the
 * user's groups stand. A busy port adds the processes holding it, found through /proc/locks, UUCP
 * lock files and, if neither names anyone, the descriptors open in /proc. The probe releases its
 * descriptor, and any lock it took, before returning.
 */
#include "port_diagnosis.h"

#include "port_map.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace Kvt3PortDiagnosis {

namespace {

// Reads at most 4096 bytes; a file that cannot be opened gives an empty array, which callers treat
// as nothing found.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

QString processName(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QString name = QString::fromLocal8Bit(readSmallFile(proc + QStringLiteral("comm"))).trimmed();
    // comm is cut at 15 characters; the command line has the whole name.
    if (name.size() >= 15 || name.isEmpty()) {
        const QByteArray argv0
            = readSmallFile(proc + QStringLiteral("cmdline")).split('\0').value(0);
        if (!argv0.isEmpty())
            name = QFileInfo(QString::fromLocal8Bit(argv0)).fileName();
    }
    return name.isEmpty() ? QStringLiteral("unknown program") : name;
}

bool isAlive(qint64 pid)
{
    // Signal 0 only tests whether the pid exists; EPERM means it exists but belongs to another
    // user.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

void addHolder(QList<Holder> &holders, qint64 pid)
{
    // The diagnosing process itself, invalid pids and pids already listed are skipped, so each
    // holder appears once.
    if (pid <= 0 || pid == ::getpid())
        return;
    for (const Holder &holder : std::as_const(holders)) {
        if (holder.pid == pid)
            return;
    }
    holders.append({pid, processName(pid)});
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 10578 fe:00:10953234 0 EOF"; waiters
// have "->" after the number and hold nothing.
void addLockHolders(QList<Holder> &holders, const struct stat &node)
{
    const QList<QByteArray> lines = readSmallFile(QStringLiteral("/proc/locks")).split('\n');
    for (const QByteArray &line : lines) {
        // Field 1 is "->" on a waiter's line, which holds nothing. Otherwise field 4 is the pid
        // and field 5 is major:minor:inode.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->")
            continue;
        const QList<QByteArray> id = fields.at(5).split(':');
        if (id.size() != 3)
            continue;
        bool ok[3] = {};
        // Major and minor are hex and the inode is decimal: "fe:00:10953234" is device 254:0,
        // inode 10953234. They are compared with the filesystem and inode of the device node.
        const uint maj = id.at(0).toUInt(&ok[0], 16);
        const uint min = id.at(1).toUInt(&ok[1], 16);
        const qulonglong inode = id.at(2).toULongLong(&ok[2]);
        if (ok[0] && ok[1] && ok[2] && maj == major(node.st_dev) && min == minor(node.st_dev)
            && inode == node.st_ino)
            addHolder(holders, fields.at(4).toLongLong());
    }
}

// UUCP-style lock files, as QSerialPort and older terminal programs leave
// them: the pid in ASCII (or as a binary int in the oldest format).
void addLockFileHolders(QList<Holder> &holders, const QString &device)
{
    QString relative = device;
    if (relative.startsWith(QLatin1String("/dev/")))
        relative = relative.mid(5);
    QStringList names{QStringLiteral("LCK..") + QFileInfo(device).fileName()};
    // Two names are tried. /dev/pts/4 gives LCK..4 and LCK..pts_4, while /dev/ttyUSB0 gives
    // LCK..ttyUSB0 only once.
    const QString flattened = QStringLiteral("LCK..") + QString(relative).replace('/', '_');
    if (!names.contains(flattened))
        names << flattened;
    const QStringList dirs{
        QStringLiteral("/run/lock"),
        QStringLiteral("/var/lock"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
    };
    for (const QString &dir : dirs) {
        for (const QString &name : std::as_const(names)) {
            const QByteArray content = readSmallFile(dir + QLatin1Char('/') + name);
            if (content.isEmpty())
                continue;
            bool ok = false;
            qint64 pid = content.split('\n').value(0).trimmed().toLongLong(&ok);
            // A first line that is not a number, in a file of exactly sizeof(int) bytes, is read
            // as a host-order binary int.
            if (!ok && content.size() == int(sizeof(int))) {
                int binary = 0;
                std::memcpy(&binary, content.constData(), sizeof binary);
                pid = binary;
                ok = true;
            }
            // A lock file whose pid no longer runs is stale and names nobody.
            if (ok && isAlive(pid))
                addHolder(holders, pid);
        }
    }
}

// The pty index a process's /dev/ptmx descriptor is the master of, or -1.
int ptyMasterIndex(const QString &fdinfo)
{
    // A pty master's fdinfo carries a "tty-index:" line naming the pts number it serves.
    static const QRegularExpression index(QStringLiteral("^tty-index:\\s*(\\d+)"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = index.match(QString::fromLatin1(readSmallFile(fdinfo)));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void addOpenerHolders(QList<Holder> &holders, const QString &device)
{
    int ptyIndex = -1;
    // A process that holds the master of this very pty is the far end; it is not listed even if it
    // also has the slave open.
    if (device.startsWith(QLatin1String("/dev/pts/"))) {
        bool ok = false;
        ptyIndex = device.mid(9).toInt(&ok);
        if (!ok)
            ptyIndex = -1;
    }
    const QStringList pids
        = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : pids) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == ::getpid())
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        bool opens = false;
        bool farEnd = false;
        // QDir::System lists links whose targets are not regular files, which fd entries usually
        // are. Matching relies on `device` being the resolved node path.
        for (const QString &fd : QDir(fdDir).entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd);
            if (target == device)
                opens = true;
            else if (ptyIndex >= 0 && target.endsWith(QLatin1String("ptmx"))
                     && ptyMasterIndex(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd))
                         == ptyIndex)
                farEnd = true;
        }
        if (opens && !farEnd)
            addHolder(holders, pid);
    }
}

QString groupName(gid_t gid)
{
    const struct group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

QString userName(uid_t uid)
{
    const struct passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QList<uint> groupsNow()
{
    // The effective gid comes first. getgroups(0, nullptr) only returns the count of supplementary
    // groups.
    QList<uint> groups{uint(::getegid())};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> list(static_cast<size_t>(count));
        const int got = ::getgroups(count, list.data());
        for (int i = 0; i < got; ++i)
            groups << uint(list[size_t(i)]);
    }
    return groups;
}

// What the user database says, as the next login would set it up.
QList<uint> groupsOfUser(uid_t uid)
{
    QList<uint> groups;
    const struct passwd *entry = ::getpwuid(uid);
    if (!entry)
        return groups;
    const QByteArray name(entry->pw_name);
    const gid_t primary = entry->pw_gid;
    // When the list is too small, getgrouplist() returns -1 and sets count to the size it needs. A
    // user in 40 groups fails the first call with count 40 and succeeds on the retry; after four
    // tries the result is empty.
    int count = 32;
    std::vector<gid_t> list;
    for (int attempt = 0; attempt < 4; ++attempt) {
        list.resize(size_t(count));
        if (::getgrouplist(name.constData(), primary, list.data(), &count) >= 0) {
            for (int i = 0; i < count; ++i)
                groups << uint(list[size_t(i)]);
            break;
        }
    }
    return groups;
}

Permission permissionOf(const QString &device)
{
    Permission p;
    p.user = userName(::geteuid());
    struct stat node
    {
    };
    // If stat fails, only the user is filled in and the access keeps its default.
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return p;
    p.owner = userName(node.st_uid);
    p.group = groupName(node.st_gid);
    // The result keeps the setuid, setgid and sticky bits along with the permission bits.
    p.mode = node.st_mode & 07777;
    p.access = classifyAccess(node.st_gid, p.group, p.mode, groupsNow(), groupsOfUser(::geteuid()));
    return p;
}

} // namespace

Access classifyAccess(uint nodeGid, const QString &nodeGroup, uint mode,
                      const QList<uint> &groupsNow, const QList<uint> &groupsOfUser)
{
    // The group needs both read and write (0060). With mode 0660 and the node's group missing from
    // the current groups: it is NotLoggedInAgain if the user database already lists the group,
    // NotInGroup if it does not but the group is dialout. Any other case, such as mode 0600 or a
    // group already held, is OtherGroup.
    const bool groupMayOpen = (mode & 0060) == 0060;
    const bool inGroupNow = groupsNow.contains(nodeGid);
    if (groupMayOpen && !inGroupNow && groupsOfUser.contains(nodeGid))
        return Access::NotLoggedInAgain;
    if (groupMayOpen && !inGroupNow && nodeGroup == QLatin1String("dialout"))
        return Access::NotInGroup;
    return Access::OtherGroup;
}

QList<Holder> findHolders(const QString &device)
{
    QList<Holder> holders;
    struct stat node
    {
    };
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return holders;
    addLockHolders(holders, node);
    addLockFileHolders(holders, device);
    // Every process's descriptors are walked only when no lock names a holder.
    if (holders.isEmpty())
        addOpenerHolders(holders, device);
    return holders;
}

Diagnosis diagnose(const QString &named, int comNumber)
{
    Diagnosis d;
    d.named = named;
    d.comNumber = comNumber;
    QString device;
    if (!Kvt3PortMap::resolveDevice(named, device, &d.refusal)) {
        // An empty canonical path means nothing exists at the end of the links (Missing);
        // otherwise something exists but it is not a character device.
        d.reason = QFileInfo(named).canonicalFilePath().isEmpty() ? Reason::Missing
                                                                  : Reason::NotCharacterDevice;
        return d;
    }
    d.device = device;

    // O_NONBLOCK keeps open from waiting on the line, and O_NOCTTY keeps the port from becoming
    // the controlling terminal.
    const int fd
        = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EACCES:
        case EPERM:
            d.reason = Reason::PermissionDenied;
            break;
        case EBUSY: // exclusive mode, for anyone but root
            d.reason = Reason::Exclusive;
            break;
        case ENOENT:
        case ENXIO:
        case ENODEV:
            d.reason = Reason::Missing;
            break;
        default:
            d.reason = Reason::Other;
            break;
        }
    } else {
        int exclusive = 0;
        // TIOCGEXCL reports exclusive mode set by another opener. A flock that fails with
        // EWOULDBLOCK means another process holds one.
        if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
            d.reason = Reason::Exclusive;
        else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            d.reason = Reason::Held;
        ::close(fd); // lets go of the probe's own lock, if it got one
    }
    // Only the details that match the reason are gathered.
    if (d.reason == Reason::PermissionDenied) {
        d.permission = permissionOf(device);
    } else if (d.reason == Reason::Held || d.reason == Reason::Exclusive) {
        d.holders = findHolders(device);
    } else if (d.reason == Reason::None) {
        // A live lock file alone is how QSerialPort refuses a port; merely
        // having it open (a monitor, the far end) is no reason to fail.
        struct stat node
        {
        };
        // If stat fails, /proc/locks is skipped, but the lock files are still checked.
        if (::stat(QFile::encodeName(device).constData(), &node) == 0)
            addLockHolders(d.holders, node);
        addLockFileHolders(d.holders, device);
        if (!d.holders.isEmpty())
            d.reason = Reason::Held;
    }
    return d;
}

} // namespace Kvt3PortDiagnosis
