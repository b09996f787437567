/*
 * Runs socat as a relay from a free loopback port to a target port, and freezes or resumes that
 * relay with signals to its process group. start() stops any earlier relay, picks a port, launches
 * socat and waits until its merged output says it is listening. cut() and mend() send SIGSTOP and
 * SIGCONT to the group, and stop() resumes, terminates and if need be kills it. Every signal goes
 * to the group whose id is socat's own pid, which holds because the child calls setpgid(0, 0)
 * before it runs socat.
 */
#include "cuttable_network.h"

#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Binding to port 0 lets the system choose a port, and getsockname reads it back. Returns 0 if the
// socket, the bind or the lookup fails. The socket is closed before returning, so the port is only
// free at that moment, not reserved.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool CuttableNetwork::start(int targetPort)
{
    stop();
    m_port = freeLoopbackPort();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group: a cut stops the connections' processes too.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_process->start(QStringLiteral("socat"),
                     {QStringLiteral("-d"), QStringLiteral("-d"),
                      QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(m_port),
                      QStringLiteral("TCP:127.0.0.1:%1").arg(targetPort)});
    if (!m_process->waitForStarted(CeilingMs)) {
        m_error = QStringLiteral("socat: ") + m_process->errorString();
        return false;
    }
    // The output is accumulated across polls, so "listening on" is found even when it arrives
    // split over several reads. socat ending also ends the wait.
    const bool done = QTest::qWaitFor(
        [&] {
            m_messages += m_process->readAll();
            return m_messages.contains("listening on")
                || m_process->state() == QProcess::NotRunning;
        },
        CeilingMs);
    // A socat that has already ended counts as a failure even if it printed the listening line
    // first.
    if (done && m_process->state() != QProcess::NotRunning)
        return true;
    m_error = QStringLiteral("socat did not listen: ") + QString::fromLocal8Bit(m_messages);
    return false;
}

void CuttableNetwork::stop()
{
    if (!m_process)
        return;
    const pid_t group = pid_t(m_process->processId());
    // SIGCONT comes first so that a group stopped by cut() runs again and can act on the SIGTERM.
    // SIGKILL follows only if the group has not ended within the ceiling.
    if (m_process->state() != QProcess::NotRunning && group > 0) {
        ::kill(-group, SIGCONT);
        ::kill(-group, SIGTERM);
        if (!m_process->waitForFinished(CeilingMs))
            ::kill(-group, SIGKILL);
        m_process->waitForFinished(CeilingMs);
    }
    m_process.reset();
}

void CuttableNetwork::cut()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        ::kill(-pid_t(m_process->processId()), SIGSTOP);
}

void CuttableNetwork::mend()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        ::kill(-pid_t(m_process->processId()), SIGCONT);
}
