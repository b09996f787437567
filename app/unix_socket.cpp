/*
 * Thin wrappers over AF_UNIX stream sockets. Each turns a path into a sockaddr_un and opens a
 * nonblocking, close-on-exec socket. On failure it closes that socket but keeps errno from the
 * call that failed, so callers can still read the cause.
 */
#include "unix_socket.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace UnixSocket {

namespace {

bool addressOf(const QString &path, sockaddr_un *address)
{
    const QByteArray native = QFile::encodeName(path);
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // A path as long as sun_path itself is refused, since it leaves no room for the terminating
    // zero.
    if (native.isEmpty() || size_t(native.size()) >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, native.constData(), size_t(native.size()));
    return true;
}

int newSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

int listenAt(const QString &path)
{
    sockaddr_un address;
    if (!addressOf(path, &address))
        return -1;
    // Whatever is left at the path is unlinked before binding, because bind refuses an existing
    // file with EADDRINUSE.
    const int fd = newSocket();
    if (fd < 0)
        return -1;
    ::unlink(address.sun_path);
    // The folder is private already; the mode keeps it so if it is not.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

int connectTo(const QString &path)
{
    sockaddr_un address;
    if (!addressOf(path, &address))
        return -1;
    const int fd = newSocket();
    if (fd < 0)
        return -1;
    // A local connection is made or refused at once; it never stays pending.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

bool peerIsUser(int fd, uid_t uid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the credentials the kernel recorded for the peer; a reply of any other
    // length is not trusted.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && length == sizeof credentials && credentials.uid == uid;
}

bool sendAll(int fd, const QByteArray &data, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed peer yield EPIPE instead of raising SIGPIPE.
        const ssize_t n
            = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // A zero-byte send, EAGAIN or EWOULDBLOCK waits for room with poll, for no longer than
        // what remains of the deadline.
        pollfd writable{fd, POLLOUT, 0};
        const qint64 left = deadline.remainingTime();
        // A poll error loops back to send, which reports any lasting failure; only a timeout or an
        // expired deadline ends the attempt here.
        if (left == 0 || ::poll(&writable, 1, int(left)) == 0)
            return false;
    }
    return true;
}

} // namespace UnixSocket
