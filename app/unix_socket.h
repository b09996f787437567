#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The few AF_UNIX stream socket calls the single-copy guard makes. Every
// descriptor is non-blocking and closed on exec; -1 stands for none.
namespace UnixSocket {

// Listens at `path`, in place of whatever socket is left there, readable and
// writable by the user alone. -1 when it cannot.
int listenAt(const QString &path);

// A connection to whoever listens at `path`, or -1 (errno says why: ENOENT or
// ECONNREFUSED when nobody listens, EAGAIN when its queue is full).
int connectTo(const QString &path);

// Whether the process at the other end runs as `uid`, as the kernel recorded
// it when the connection was made.
bool peerIsUser(int fd, uid_t uid);

// Sends all of `data` before `timeoutMs` runs out, without SIGPIPE.
bool sendAll(int fd, const QByteArray &data, int timeoutMs);

} // namespace UnixSocket
