#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One running copy per user and login session.
//
// The copy that holds a lock file in the user's runtime folder is the running
// one; the lock names its holder's PID, so it is taken over at once when that
// process has died, however it died. The running copy also listens on a local
// socket beside the lock, through which a later copy asks it to come forward.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True if this process is now the running copy (and listens for others).
    bool acquire();

    // For a copy that lost: whether the running copy answers, retrying briefly
    // while it may still be starting.
    bool reachRunningCopy();
    // Ask the running copy to show its window in front.
    void askRunningCopyToRaise();

    QString lockPath() const { return m_basePath + QStringLiteral(".lock"); }
    QString socketPath() const { return m_basePath + QStringLiteral(".socket"); }

signals:
    void raiseRequested();

private:
    void onNewConnection();

    QString m_basePath;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    class QLocalSocket *m_peer = nullptr;
};
