/*
 * Reads /proc to see another process's sockets and files. TCP sockets come by local loopback port
 * and state from /proc/net/tcp, and a process's open files from its /proc/PID/fd links, whose
 * socket inodes match the table's.
 */
#include "proc_sockets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ProcSockets {

QList<quint64> loopbackSockets(quint16 port, TcpState state)
{
    // "  0: 0100007F:B98F 00000000:0000 0A ... <uid> <timeout> <inode> ..."
    const QByteArray local
        = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    // For example, port 1883 gives "0100007F:075B" and Listen gives "0A", the upper-case hex that
    // /proc/net/tcp uses.
    const QByteArray st = QByteArray::number(int(state), 16).toUpper().rightJustified(2, '0');
    QList<quint64> inodes;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return inodes;
    const QList<QByteArray> lines = table.readAll().split('\n');
    // Row 0 is the header. Once simplified, field 1 is the local address, 3 the state and 9 the
    // inode, and shorter lines are skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() > 9 && fields.at(1) == local && fields.at(3) == st)
            inodes << fields.at(9).toULongLong();
    }
    return inodes;
}

QList<quint64> socketsOf(pid_t pid)
{
    QList<quint64> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // symLinkTarget makes it absolute: ".../socket:[12345]".
        const qsizetype at = target.lastIndexOf(QLatin1String("socket:["));
        // Skips the 8 characters of "socket:[" and drops the closing bracket, so "socket:[12345]"
        // gives 12345.
        if (at >= 0)
            inodes << target.mid(at + 8).chopped(1).toULongLong();
    }
    return inodes;
}

bool hasOpen(pid_t pid, const QString &path)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    // A path that does not exist has no canonical form, so it is never reported open.
    if (wanted.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == wanted)
            return true;
    }
    return false;
}

quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    // Binding port 0 lets the kernel choose a free port, which getsockname reports. Closing the
    // socket frees that port again, and 0 is returned on any failure.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace ProcSockets
