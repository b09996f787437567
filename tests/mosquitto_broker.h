#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Debian's Mosquitto for a test, in a private folder with a configuration of
// its own: no anonymous clients, a password file made with mosquitto_passwd,
// an ACL, persistence in the folder, and three loopback listeners: plain
// MQTT, TLS with a certificate for localhost and 127.0.0.1, and TLS with a
// certificate for another name. The CA and both certificates are made here
// with openssl. stop() and start() again keep the ports and the sessions.
class MosquittoBroker
{
public:
    // The one ceiling for every wait: far above anything mosquitto or
    // openssl take, so only a hang reaches it.
    static constexpr int CeilingMs = 60'000;

    // The recorder's account, which may publish under kvt3/, and the
    // watcher's, which may only read there.
    static constexpr const char *RecorderUser = "rig";
    static constexpr const char *RecorderPassword = "s3cret-rig-pw";
    static constexpr const char *WatcherUser = "watcher";
    static constexpr const char *WatcherPassword = "watcher-pw";

    MosquittoBroker() = default;
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;
    ~MosquittoBroker();

    // The first call makes the files and picks the ports; waits until
    // mosquitto says it is running. False with errorString() otherwise.
    bool start();
    // SIGTERM, waited for (mosquitto saves its sessions then).
    void stop();
    bool isRunning() const;

    int plainPort() const { return m_ports[0]; }
    int tlsPort() const { return m_ports[1]; }
    int otherNamePort() const { return m_ports[2]; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString folder() const { return m_dir.path(); }
    // Everything mosquitto logged, all its runs.
    QByteArray log() const;
    QString errorString() const { return m_error; }

private:
    bool makeFiles();
    bool run(const QString &program, const QStringList &arguments);
    bool writeConfig();

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    mutable QByteArray m_log;
    QString m_error;
    bool m_made = false;
    int m_ports[3] = {0, 0, 0};
};
