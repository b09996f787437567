#include "single_instance.h"
#include "unix_socket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <pwd.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view RaiseRequest = "raise\n";
// The longest request line a peer may send, newline included; nothing longer is
// ever read.
constexpr size_t MaxRequestBytes = 64;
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

} // namespace

// One connection from a later copy: at most one line of at most
// MaxRequestBytes is read from it, and then it is closed.
class SingleInstance::Request : public QObject
{
public:
    Request(int fd, SingleInstance *guard)
        : QObject(guard)
        , m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this, guard] { read(guard); });
    }
    ~Request() override { ::close(m_fd); }

private:
    void read(SingleInstance *guard)
    {
        const ssize_t n = ::read(m_fd, m_line + m_length, MaxRequestBytes - m_length);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            finish();
            return;
        }
        m_length += size_t(n);
        const std::string_view received(m_line, m_length);
        const size_t newline = received.find('\n');
        if (newline == std::string_view::npos) {
            if (m_length == MaxRequestBytes)
                finish();
            return;
        }
        const bool raise = received.substr(0, newline + 1) == RaiseRequest;
        finish();
        if (raise)
            emit guard->raiseRequested();
    }

    // One request per connection: whatever else the peer sends is never
    // read, and it sees the end at once.
    void finish()
    {
        m_notifier.setEnabled(false);
        ::shutdown(m_fd, SHUT_RDWR);
        deleteLater();
    }

    const int m_fd;
    QSocketNotifier m_notifier;
    char m_line[MaxRequestBytes];
    size_t m_length = 0;
};

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent)
    , m_basePath(instanceBasePath(key))
    , m_lock(m_basePath.isEmpty() ? QString() : m_basePath + QStringLiteral(".lock"))
{
    // Never stale by age: only a dead holder frees the lock.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    closeListener();
    if (m_peer >= 0)
        ::close(m_peer);
}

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

    // A socket left behind by a copy that died is ours to replace: we hold the
    // lock. Without one the program runs on; later copies then end silently.
    m_listener = UnixSocket::listenAt(socketPath());
    if (m_listener >= 0) {
        m_listenerNotifier = std::make_unique<QSocketNotifier>(m_listener, QSocketNotifier::Read);
        connect(m_listenerNotifier.get(), &QSocketNotifier::activated, this,
                &SingleInstance::acceptConnections);
    }
    return true;
}

void SingleInstance::closeListener()
{
    if (m_listener < 0)
        return;
    m_listenerNotifier.reset();
    ::close(m_listener);
    m_listener = -1;
    ::unlink(QFile::encodeName(socketPath()).constData());
}

bool SingleInstance::reachRunningCopy()
{
    if (m_basePath.isEmpty())
        return false;
    const QDeadlineTimer deadline(ReachAttemptMs);
    for (;;) {
        const int fd = UnixSocket::connectTo(socketPath());
        if (fd >= 0) {
            // Whoever listens there must be us, or we would show its message and
            // send it our request.
            if (!UnixSocket::peerIsUser(fd, ::getuid())) {
                ::close(fd);
                return false;
            }
            m_peer = fd;
            return true;
        }
        if (deadline.hasExpired())
            return false;
        // The running copy may not be listening yet, or not have taken the
        // connections queued before ours.
        QThread::msleep(100);
    }
}

void SingleInstance::askRunningCopyToRaise()
{
    if (m_peer < 0)
        return;
    UnixSocket::sendAll(m_peer, QByteArray(RaiseRequest.data(), qsizetype(RaiseRequest.size())),
                        1000);
    ::close(m_peer);
    m_peer = -1;
}

void SingleInstance::acceptConnections()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // none left
        }
        if (!UnixSocket::peerIsUser(fd, ::getuid())) {
            ::close(fd);
            continue;
        }
        new Request(fd, this);
    }
}
