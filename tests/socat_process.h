#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

// Debian's socat making a local pseudo-terminal of a unit shared over TCP, as
// on the operator's machine: `socat pty,link=LINK,raw,echo=0
// tcp:127.0.0.1:PORT,nodelay`, started and stopped by the test.
class SocatProcess
{
public:
    static constexpr int CeilingMs = 30'000;

    static QString programPath();

    SocatProcess() = default;
    SocatProcess(const SocatProcess &) = delete;
    SocatProcess &operator=(const SocatProcess &) = delete;
    ~SocatProcess() { stop(); }

    // Waits until the link is there and the connection is made (socat's
    // "starting data transfer loop"); false with errorString() if socat
    // ended first.
    bool start(const QString &link, quint16 port);
    // As when the operator's end is cut off at once. socat leaves its link
    // behind then; it is removed, so that nothing opens through it the
    // pseudo-terminal of another test that gets the freed number.
    void kill();
    // SIGTERM; its exit code, or -1 if it crashed, had to be killed or never ran.
    int stop();
    // socat ends on its own when the far end closes the connection.
    bool waitForExit(int timeoutMs = CeilingMs);

    bool isRunning() const;
    QString link() const { return m_link; }
    QString errorString() const { return m_error; }
    QByteArray messages() const;

private:
    QString m_link;
    std::unique_ptr<QProcess> m_process;
    mutable QByteArray m_messages;
    QString m_error;
};
