/*
 * Runs socat as a child process that joins a pseudo-terminal link to a loopback TCP port, and
 * start() waits until socat reports its data loop and the link exists. stderr is added to
 * m_messages on each read because reading empties the channel, and start() clears the previous
 * run's messages and error. kill() ends socat abruptly and removes its link; stop() goes through
 * stopProcess.
 */
#include "socat_process.h"

#include "stop_process.h"
#include "unit_priority.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

QString SocatProcess::programPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("socat"));
}

bool SocatProcess::start(const QString &link, quint16 port)
{
    stop();
    m_link = link;
    m_error.clear();
    m_messages.clear();
    m_process = std::make_unique<QProcess>();
    // -d -d: its notices on stderr, among them the one the wait below needs.
    m_process->start(programPath(),
                     {QStringLiteral("-d"), QStringLiteral("-d"),
                      QStringLiteral("pty,link=%1,raw,echo=0").arg(link),
                      QStringLiteral("tcp:127.0.0.1:%1,nodelay").arg(port)});
    if (!m_process->waitForStarted(CeilingMs)) {
        m_error = QStringLiteral("cannot start socat: ") + m_process->errorString();
        return false;
    }
    // It stands in for the wire, and a wire is never late (unit_priority.h).
    answerAtRealTimePriority(pid_t(m_process->processId()));
    const bool ready = QTest::qWaitFor(
        [&] {
            // The wait ends early if socat exits; otherwise it needs both the notice and the
            // symlink.
            return m_process->state() == QProcess::NotRunning
                || (messages().contains("starting data transfer loop")
                    && QFileInfo(link).isSymLink());
        },
        CeilingMs);
    // The wait can also succeed because socat ended, so the process must still be running.
    if (ready && m_process->state() != QProcess::NotRunning)
        return true;
    m_error = (ready ? QStringLiteral("socat ended: ") : QStringLiteral("socat not ready: "))
        + QString::fromLocal8Bit(messages());
    return false;
}

void SocatProcess::kill()
{
    if (isRunning()) {
        m_process->kill();
        m_process->waitForFinished(CeilingMs);
        QFile::remove(m_link);
    }
}

int SocatProcess::stop()
{
    return stopProcess(m_process.get(), CeilingMs);
}

bool SocatProcess::waitForExit(int timeoutMs)
{
    return !isRunning()
        || QTest::qWaitFor([&] { return m_process->state() == QProcess::NotRunning; }, timeoutMs);
}

bool SocatProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

QByteArray SocatProcess::messages() const
{
    if (m_process)
        m_messages += m_process->readAllStandardError();
    return m_messages;
}
