#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

// What the kernel says about another process's files and TCP sockets, read
// from /proc: how a test sees that a program it started is listening, has
// connected or has opened a device, without talking to it.
namespace ProcSockets {

enum class TcpState { Established = 0x01, Listen = 0x0a };

// The inodes of the IPv4 TCP sockets in `state` on 127.0.0.1:`port` (the
// local end), whoever owns them.
QList<quint64> loopbackSockets(quint16 port, TcpState state);
// The inodes of the sockets process `pid` has open.
QList<quint64> socketsOf(pid_t pid);
// Whether process `pid` has the file `path` open (compared as canonical paths).
bool hasOpen(pid_t pid, const QString &path);
// A loopback port that was free a moment ago; the caller binds it and, should
// another program have taken it meanwhile, asks again.
quint16 freeLoopbackPort();

} // namespace ProcSockets
