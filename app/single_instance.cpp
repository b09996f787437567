#include "single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char RaiseRequest[] = "raise\n";
// The longest request line a peer may send, newline included; nothing longer is
// ever buffered.
constexpr qint64 MaxRequestBytes = 64;
constexpr int ReachAttemptMs = 2000;

// Only a folder that no other user can write to keeps them from holding our
// lock or answering in our name: ours, mode 0700 and not a link.
bool isPrivateFolder(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return home;
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QFile::decodeName(entry->pw_dir) : QString();
}

// Without a usable runtime folder: a private one in the user's cache, one per
// host, as a home folder may be shared between machines.
QString fallbackFolder(const QString &key)
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) {
        const QString home = homeFolder();
        if (home.isEmpty())
            return {};
        cache = home + QStringLiteral("/.cache");
    }
    QString host = QSysInfo::machineHostName();
    host.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString parent = cache + QLatin1Char('/') + key;
    const QString folder = parent + QStringLiteral("/run-") + host;
    if (!QDir().mkpath(parent))
        return {};
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno == EEXIST) {
        // Ours but made with other permissions (by hand, say): close it.
        struct stat info
        {
        };
        if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::getuid())
            ::chmod(native.constData(), 0700);
    }
    return isPrivateFolder(folder) ? folder : QString();
}

// Empty when there is no folder the guard could safely use.
QString instanceBasePath(const QString &key)
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(dir) || !isPrivateFolder(dir))
        dir = fallbackFolder(key);
    if (dir.isEmpty())
        return {};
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
    , m_lock(m_basePath.isEmpty() ? QString() : m_basePath + QStringLiteral(".lock"))
{
    // Never stale by age: only a dead holder frees the lock.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire()
{
    if (m_basePath.isEmpty()) {
        // Better a second copy than none at all.
        qWarning("KVT3_Demo: found no private folder for the single-copy guard; not checking "
                 "for another copy");
        return true;
    }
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
    if (m_basePath.isEmpty())
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ReachAttemptMs) {
        auto *socket = new QLocalSocket(this);
        socket->connectToServer(socketPath());
        if (socket->waitForConnected(200)) {
            // Whoever listens there must be us, or we would show its message and
            // send it our request.
            if (!peerIsSameUser(socket)) {
                socket->abort();
                delete socket;
                return false;
            }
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
            dropPeer(socket);
            continue;
        }
        // A peer gets no more of our memory than one request line.
        socket->setReadBufferSize(MaxRequestBytes);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= MaxRequestBytes)
            dropPeer(socket);
        return;
    }
    const bool raise = socket->readLine(MaxRequestBytes) == RaiseRequest;
    // One request per connection: whatever else the peer sends is never read.
    dropPeer(socket);
    if (raise)
        emit raiseRequested();
}

void SingleInstance::dropPeer(QLocalSocket *socket)
{
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}
