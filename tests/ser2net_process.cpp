#include "ser2net_process.h"

#include "proc_sockets.h"
#include "stop_process.h"
#include "unit_priority.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

QString Ser2NetProcess::programPath()
{
    // Under /usr/sbin, which a user's PATH may leave out.
    return QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                           QStringLiteral("/usr/local/sbin")});
}

bool Ser2NetProcess::start(const QString &device, const QStringList &options)
{
    stop();
    m_device = device;
    m_options = options;
    // Another program may take the port between the look and ser2net's
    // bind; then another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = ProcSockets::freeLoopbackPort();
        switch (launch()) {
        case Listening::Yes:
            return true;
        case Listening::Ended:
            return false;
        case Listening::Taken:
            stop();
            break;
        }
    }
    return false;
}

bool Ser2NetProcess::restart()
{
    stop();
    return launch() == Listening::Yes;
}

Ser2NetProcess::Listening Ser2NetProcess::launch()
{
    m_error.clear();
    m_output.clear();
    if (!m_dir.isValid() || m_port == 0) {
        m_error = QStringLiteral("no private folder or no free port");
        return Listening::Ended;
    }
    // As on the machine with the unit: the speed is set here, and "local"
    // ignores the modem lines a USB adapter may not carry.
    QByteArray yaml = "connection: &unit\n"
                      "    accepter: tcp,127.0.0.1,"
        + QByteArray::number(m_port)
        + "\n"
          "    connector: serialdev,"
        + QFile::encodeName(m_device) + ",115200n81,local\n";
    if (!m_options.isEmpty()) {
        yaml += "    options:\n";
        for (const QString &option : std::as_const(m_options))
            yaml += "        " + option.toUtf8() + '\n';
    }
    const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(yaml) != yaml.size()) {
        m_error = QStringLiteral("cannot write ") + config;
        return Listening::Ended;
    }
    file.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // -n: in the foreground; -u: no UUCP lock in /var/lock; -P: its pid file
    // in the private folder rather than /run.
    m_process->start(programPath(),
                     {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                      m_dir.filePath(QStringLiteral("ser2net.pid")), QStringLiteral("-c"), config});
    if (!m_process->waitForStarted(CeilingMs)) {
        m_error = QStringLiteral("cannot start ser2net: ") + m_process->errorString();
        return Listening::Ended;
    }
    const auto pid = pid_t(m_process->processId());
    // It stands in for the wire, and a wire is never late (unit_priority.h).
    answerAtRealTimePriority(pid);

    // ser2net reports a port it cannot bind only to syslog and goes on, so
    // the kernel's socket table says whether it listens, or someone else does.
    Listening state = Listening::Ended;
    const bool decided = QTest::qWaitFor(
        [&] {
            if (m_process->state() == QProcess::NotRunning) {
                state = Listening::Ended;
                return true;
            }
            const QList<quint64> listening
                = ProcSockets::loopbackSockets(m_port, ProcSockets::TcpState::Listen);
            if (listening.isEmpty())
                return false;
            const QList<quint64> own = ProcSockets::socketsOf(pid);
            state = std::any_of(listening.begin(), listening.end(),
                                [&](quint64 inode) { return own.contains(inode); })
                ? Listening::Yes
                : Listening::Taken;
            return true;
        },
        CeilingMs);
    if (!decided)
        state = Listening::Ended;
    if (state == Listening::Ended)
        m_error = QStringLiteral("ser2net did not listen on port %1: %2")
                      .arg(m_port)
                      .arg(QString::fromLocal8Bit(output()));
    else if (state == Listening::Taken)
        m_error = QStringLiteral("port %1 was taken by another program").arg(m_port);
    return state;
}

void Ser2NetProcess::kill()
{
    if (isRunning()) {
        m_process->kill();
        m_process->waitForFinished(CeilingMs);
    }
}

int Ser2NetProcess::stop()
{
    return stopProcess(m_process.get(), CeilingMs);
}

bool Ser2NetProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool Ser2NetProcess::holdsDevice() const
{
    return isRunning() && ProcSockets::hasOpen(pid_t(m_process->processId()), m_device);
}

bool Ser2NetProcess::waitForDevice(bool held, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return holdsDevice() == held; }, timeoutMs);
}

QByteArray Ser2NetProcess::output() const
{
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}
