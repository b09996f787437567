#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// One running copy per user and guard folder, and per login session where
// XDG_SESSION_ID is set.
//
// The guard folder is $XDG_RUNTIME_DIR, or ${XDG_CACHE_HOME:-~/.cache}/<key>/
// run-<host> when that is unset or not private; either must be the user's own,
// mode 0700, so that no other user can hold the lock or answer in our name.
// The copy that holds a lock file there is the running one; the lock names its
// holder's PID, so it is taken over at once when that process has died, however
// it died. The running copy also listens on a local (AF_UNIX) socket beside the
// lock, through which a later copy of the same user asks it to come forward:
// one short line per connection.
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

    // Both empty when no private folder could be found; the guard is then off.
    QString lockPath() const { return m_lock.fileName(); }
    QString socketPath() const
    {
        return m_basePath.isEmpty() ? QString() : m_basePath + QStringLiteral(".socket");
    }

signals:
    void raiseRequested();

private:
    class Request;

    void acceptConnections();
    void closeListener();

    QString m_basePath;
    QLockFile m_lock;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_listenerNotifier;
    int m_peer = -1; // a later copy's connection to the running one
};
