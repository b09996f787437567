#include "single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char RaiseRequest[] = "raise\n";
constexpr int ReachAttemptMs = 2000;

QString instanceBasePath(const QString &key)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QString name = QStringLiteral("%1-%2").arg(key).arg(::getuid());
    const QByteArray session = qgetenv("XDG_SESSION_ID");
    if (!session.isEmpty())
        name += QLatin1Char('-') + QString::fromLocal8Bit(session);
    return dir + QLatin1Char('/') + name;
}

bool peerIsSameUser(const QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length)
        != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent)
    , m_basePath(instanceBasePath(key))
    , m_lock(m_basePath + QStringLiteral(".lock"))
{
    // Never stale by age: only a dead holder frees the lock.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire()
{
    if (!m_lock.tryLock(0))
        return false;

    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by a copy that died is ours to replace: we hold the lock.
    QLocalServer::removeServer(socketPath());
    if (m_server->listen(socketPath()))
        connect(m_server.get(), &QLocalServer::newConnection, this,
                &SingleInstance::onNewConnection);
    return true;
}

bool SingleInstance::reachRunningCopy()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ReachAttemptMs) {
        auto *socket = new QLocalSocket(this);
        socket->connectToServer(socketPath());
        if (socket->waitForConnected(200)) {
            m_peer = socket;
            return true;
        }
        delete socket;
        // The running copy may not be listening yet.
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::askRunningCopyToRaise()
{
    if (!m_peer)
        return;
    m_peer->write(RaiseRequest);
    m_peer->waitForBytesWritten(1000);
    m_peer->disconnectFromServer();
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine() == RaiseRequest)
                    emit raiseRequested();
            }
        });
    }
}
