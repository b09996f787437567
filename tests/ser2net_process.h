#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Debian's ser2net as a process of the test's own: it shares one serial
// device over TCP on 127.0.0.1, with a configuration file in a private
// folder, in the foreground, without UUCP locks, and is stopped by the test.
class Ser2NetProcess
{
public:
    // The one ceiling for every wait on the process: only a hang reaches it.
    static constexpr int CeilingMs = 30'000;

    static QString programPath();

    Ser2NetProcess() = default;
    Ser2NetProcess(const Ser2NetProcess &) = delete;
    Ser2NetProcess &operator=(const Ser2NetProcess &) = delete;
    ~Ser2NetProcess() { stop(); }

    // Shares `device` on a loopback port that is free, with `options` added
    // to the connection's options (YAML lines such as "kickolduser: true").
    // Waits until ser2net listens there; false with errorString() if not.
    bool start(const QString &device, const QStringList &options = {});
    // The same device on the same port again, after kill() or stop().
    bool restart();
    // As when the machine with the unit goes away: no goodbye on the network.
    void kill();
    // SIGTERM; its exit code, or -1 if it crashed, had to be killed or never ran.
    int stop();

    bool isRunning() const;
    quint16 port() const { return m_port; }
    // Whether it has the device open: ser2net opens it for a client and
    // closes it when the client goes.
    bool holdsDevice() const;
    bool waitForDevice(bool held, int timeoutMs = CeilingMs) const;
    QString errorString() const { return m_error; }
    QByteArray output() const;

private:
    enum class Listening { Yes, Taken, Ended };
    Listening launch();

    QTemporaryDir m_dir;
    QString m_device;
    QStringList m_options;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
    mutable QByteArray m_output;
    QString m_error;
};
