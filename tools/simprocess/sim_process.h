#pragma once

#include "port_map.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// How to start the simulated unit.
struct SimOptions
{
    int com = Kvt3PortMap::DefaultPort;
    // Where COMn is linked; empty: the simulator's own default, under
    // XDG_CONFIG_HOME.
    QString linkDir = {};
    // Empty: a log of its own in a private folder, in memory (/dev/shm) where
    // there is one. Either way it starts empty.
    QString logPath = {};
    // Fault and behaviour options, passed on as they are.
    QStringList extra = {};
    // Empty: this process's environment.
    QProcessEnvironment environment = {};
};

// The kvt3-unit-sim process: started, waited for until it has linked its
// pseudo-terminal, read back through its log and stopped like a user stops it.
class SimProcess
{
public:
    // The one ceiling for every wait on the process: far above anything it
    // takes, so only a hang reaches it, even on a busy machine.
    static constexpr int CeilingMs = 30'000;

    static QString programPath();

    SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess();

    // Stops an earlier run first, then waits for the start-up line
    // "kvt3-unit-sim: COMn -> /dev/pts/N (<link>)". False if the process ended
    // or printed something else first; errorString() says which.
    bool start(const SimOptions &options = {});
    // The unit plugged in again after it vanished or was stopped: a new
    // process on the same COM link with the same options and a fresh log.
    bool replug() { return start(m_options); }
    // SIGTERM, as the user ends it; its exit code, or -1 if it crashed or had
    // to be killed. -1 as well if it was never started.
    int stop();

    bool isRunning() const;
    bool waitForExit(int timeoutMs = CeilingMs);
    // -1 while it runs or after a crash.
    int exitCode() const;
    void signal(int signo);
    qint64 pid() const;

    // Waits for `text` among its messages on stderr ("line noise on" ...).
    bool waitForMessage(const QByteArray &text, int timeoutMs = CeilingMs);
    QByteArray standardOutput() const { return m_stdout; }
    QByteArray standardError() const { return m_stderr; }
    QString errorString() const { return m_error; }

    const SimOptions &options() const { return m_options; }
    QString ptyPath() const { return m_ptyPath; }
    QString linkPath() const { return m_linkPath; }
    QString logPath() const { return m_logPath; }

    // One log line: "<ns> <kind> <bytes>", the bytes escaped as \xNN where
    // they are not printable; they may hold spaces of their own.
    struct LogLine
    {
        qint64 ns = 0;
        QByteArray kind; // RX, TX, VANISH
        QByteArray bytes; // unescaped
    };
    // Complete lines only: one being written as it is read is left for later.
    QList<LogLine> log() const;
    // Commands as received, without their CR.
    QList<QByteArray> received() const;
    // Replies as sent, noise and terminator included.
    QList<QByteArray> sent() const;
    QList<qint64> receiveTimes(const QByteArray &command) const;
    int count(const QByteArray &command) const { return int(received().count(command)); }
    // Waits until the unit has received `command` at least `times` times in all.
    bool waitForReceived(const QByteArray &command, int times = 1, int timeoutMs = CeilingMs);
    // Watches the log for `ms`: true if no command came in meanwhile. The only
    // way to show that nothing happens is to watch for a while.
    bool receivesNothingFor(int ms) const;

    // "\x0d" and the like back to bytes.
    static QByteArray unescape(const QByteArray &text);

private:
    void readOutput();

    SimOptions m_options;
    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_ownLogDir;
    QByteArray m_stdout;
    QByteArray m_stderr;
    QString m_error;
    QString m_ptyPath;
    QString m_linkPath;
    QString m_logPath;
};
