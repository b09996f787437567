// The application shell: an exception that escapes an event handler is shown
// in an error box and the program goes on; the single-copy guard keeps to a
// folder of the user's own and takes no more than one short request from a
// peer.
#include "box_watcher.h"
#include "kvt3_application.h"
#include "single_instance.h"

#include <QLockFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t OtherUser = 65534; // nobody
const QString Key = QStringLiteral("tst_app_shell");

bool makeFolder(const QString &path, uid_t owner, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    return ::mkdir(native.constData(), 0700) == 0 && ::chown(native.constData(), owner, owner) == 0
        && ::chmod(native.constData(), mode) == 0;
}

// A socket descriptor, closed with this.
class Socket
{
public:
    explicit Socket(int fd = -1)
        : m_fd(fd)
    { }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Whether it has something to read (a connection to take, for a listener)
    // within `timeoutMs`.
    bool readable(int timeoutMs) const
    {
        pollfd ready{m_fd, POLLIN, 0};
        return ::poll(&ready, 1, timeoutMs) == 1;
    }

private:
    int m_fd;
};

sockaddr_un addressOf(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(native.size()) < sizeof address.sun_path)
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return address;
}

// A listening socket at `path` as that user's own program would make it: the
// kernel gives a client the credentials of whoever called listen().
std::unique_ptr<Socket> listenAs(uid_t uid, const QString &path)
{
    const sockaddr_un address = addressOf(path);
    auto listener = std::make_unique<Socket>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener->isValid() || address.sun_path[0] == '\0'
        || ::bind(listener->fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chown(address.sun_path, uid, uid) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::setuid(uid) == 0 && ::listen(listener->fd(), 16) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0)
        return {};
    return listener;
}

// A connection to `path`, as a later copy or any other program of ours makes.
std::unique_ptr<Socket> connectTo(const QString &path)
{
    const sockaddr_un address = addressOf(path);
    auto socket = std::make_unique<Socket>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket->isValid()
        || ::connect(socket->fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address)
            != 0)
        return {};
    return socket;
}

// A peer that sends `data` over its own thread, as fast as the running copy
// takes it, and then waits for the running copy to end the connection.
class Sender
{
public:
    Sender(int fd, QByteArray data)
        : m_fd(fd)
        , m_thread([this, data = std::move(data)] { run(data); })
    { }
    ~Sender()
    {
        // Frees a thread still blocked in send() or recv().
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
    }
    // The running copy has ended the connection.
    bool dropped() const { return m_dropped; }

private:
    void run(const QByteArray &data)
    {
        qsizetype sent = 0;
        while (sent < data.size()) {
            const ssize_t n
                = ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // refused: the other end is closed
            sent += n;
        }
        char byte;
        ssize_t n;
        while ((n = ::recv(m_fd, &byte, 1, 0)) > 0 || (n < 0 && errno == EINTR)) { }
        m_dropped = true;
    }

    const int m_fd;
    std::atomic<bool> m_dropped{false};
    std::thread m_thread;
};

// A lock held by a live process, as another user's copy would hold it.
std::unique_ptr<QLockFile> holdLockAs(uid_t uid, const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0) || ::chown(QFile::encodeName(path).constData(), uid, uid) != 0)
        return {};
    return lock;
}

QString folderOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

} // namespace

class TestAppShell : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void exceptionInAHandlerIsShownAndTheLoopGoesOn();
    void guardKeepsToAPrivateFolder_data();
    void guardKeepsToAPrivateFolder();
    void secondCopyBelievesOnlyItsOwnUser_data();
    void secondCopyBelievesOnlyItsOwnUser();
    void peerGetsOneShortRequest_data();
    void peerGetsOneShortRequest();

private:
    // What another user may leave in `folder`: our lock, held, and a socket
    // that listens in our name.
    bool plantForeignGuard(const QString &folder);

    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_shared; // the temp folder every user may write to
    QString m_cache;
    QList<std::shared_ptr<QLockFile>> m_foreignLocks;
    QList<std::shared_ptr<Socket>> m_foreignListeners;
    QHash<QByteArray, QByteArray> m_savedEnvironment;
};

void TestAppShell::init()
{
    for (const char *name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_SESSION_ID"})
        m_savedEnvironment.insert(name, qgetenv(name));
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_shared = m_temp->filePath("tmp");
    m_cache = m_temp->filePath("cache");
    QVERIFY(makeFolder(m_shared, ::getuid(), 01777));
    QVERIFY(makeFolder(m_cache, ::getuid(), 0700));
    qputenv("TMPDIR", QFile::encodeName(m_shared));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache));
    qunsetenv("XDG_SESSION_ID");
}

void TestAppShell::cleanup()
{
    m_foreignListeners.clear();
    m_foreignLocks.clear();
    for (auto it = m_savedEnvironment.cbegin(); it != m_savedEnvironment.cend(); ++it) {
        if (it.value().isEmpty())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
    m_temp.reset();
}

bool TestAppShell::plantForeignGuard(const QString &folder)
{
    const QString base = folder + QStringLiteral("/%1-%2").arg(Key).arg(::getuid());
    std::shared_ptr<QLockFile> lock = holdLockAs(OtherUser, base + ".lock");
    std::shared_ptr<Socket> listener = listenAs(OtherUser, base + ".socket");
    if (!lock || !listener)
        return false;
    m_foreignLocks << lock;
    m_foreignListeners << listener;
    return true;
}

void TestAppShell::exceptionInAHandlerIsShownAndTheLoopGoesOn()
{
    BoxWatcher boxes;
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, &timer, [&] {
        if (++ticks == 1)
            throw std::runtime_error("out of resources");
    });
    timer.start(20);
    QVERIFY(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    QCOMPARE(boxes.texts(), QStringList{"out of resources"});
    QCOMPARE(boxes.seen().first().title, QString("KVT3_Demo"));
    QCOMPARE(boxes.seen().first().icon, int(QMessageBox::Critical));
    QVERIFY(!boxes.seen().first().hasOwner);
}

void TestAppShell::guardKeepsToAPrivateFolder_data()
{
    QTest::addColumn<bool>("haveRuntime");
    QTest::addColumn<bool>("runtimeIsOurs");
    QTest::addColumn<int>("runtimeMode");
    QTest::addColumn<bool>("runtimeUsed");

    QTest::newRow("no runtime folder") << false << true << 0 << false;
    QTest::newRow("private runtime folder") << true << true << 0700 << true;
    QTest::newRow("runtime folder of another user") << true << false << 0700 << false;
    QTest::newRow("runtime folder open to all") << true << true << 0777 << false;
    QTest::newRow("runtime folder others may read") << true << true << 0755 << false;
}

void TestAppShell::guardKeepsToAPrivateFolder()
{
    QFETCH(bool, haveRuntime);
    QFETCH(bool, runtimeIsOurs);
    QFETCH(int, runtimeMode);
    QFETCH(bool, runtimeUsed);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");

    // Another user got to the shared temp folder first, including the
    // runtime-<user> folder Qt would fall back to.
    const passwd *me = ::getpwuid(::getuid());
    QVERIFY(me);
    const QString qtFallback = m_shared + "/runtime-" + QString::fromLocal8Bit(me->pw_name);
    QVERIFY(makeFolder(qtFallback, OtherUser, 0700));
    QVERIFY(plantForeignGuard(m_shared));
    QVERIFY(plantForeignGuard(qtFallback));

    const QString runtime = m_temp->filePath("runtime");
    if (haveRuntime) {
        QVERIFY(makeFolder(runtime, runtimeIsOurs ? ::getuid() : OtherUser, mode_t(runtimeMode)));
        if (!runtimeUsed)
            QVERIFY(plantForeignGuard(runtime));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }

    SingleInstance first(Key);
    QVERIFY2(first.acquire(), qPrintable(first.lockPath()));
    const QString folder = folderOf(first.lockPath());
    if (runtimeUsed)
        QCOMPARE(folder, runtime);
    else
        QVERIFY2(folder.startsWith(m_cache + '/'), qPrintable(folder));
    QCOMPARE(folderOf(first.socketPath()), folder);
    struct stat info
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_uid, ::getuid());
    QCOMPARE(info.st_mode & 07777, mode_t(0700));

    // A second copy finds the first one, and only it hears the request.
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    SingleInstance second(Key);
    QVERIFY(!second.acquire());
    QVERIFY(second.reachRunningCopy());
    second.askRunningCopyToRaise();
    QVERIFY(raised.wait(20'000));
    for (const auto &listener : std::as_const(m_foreignListeners))
        QVERIFY(!listener->readable(0));
}

void TestAppShell::secondCopyBelievesOnlyItsOwnUser_data()
{
    QTest::addColumn<bool>("listenerIsOurs");
    QTest::addColumn<bool>("believed");

    QTest::newRow("listener of our own") << true << true;
    QTest::newRow("listener of another user") << false << false;
}

void TestAppShell::secondCopyBelievesOnlyItsOwnUser()
{
    QFETCH(bool, listenerIsOurs);
    QFETCH(bool, believed);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");

    // Only root could put another user's socket into our own folder, but the
    // second copy does not take the folder's word for it.
    const QString runtime = m_temp->filePath("runtime");
    QVERIFY(makeFolder(runtime, ::getuid(), 0700));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString base = runtime + QStringLiteral("/%1-%2").arg(Key).arg(::getuid());
    std::unique_ptr<QLockFile> lock = holdLockAs(::getuid(), base + ".lock");
    QVERIFY(lock);
    std::unique_ptr<Socket> listener
        = listenAs(listenerIsOurs ? ::getuid() : OtherUser, base + ".socket");
    QVERIFY(listener);

    SingleInstance copy(Key);
    QVERIFY(!copy.acquire());
    QCOMPARE(copy.reachRunningCopy(), believed);
    copy.askRunningCopyToRaise();
    if (!believed) {
        // Nothing was sent: a connection the listener takes now is empty or gone.
        if (listener->readable(0)) {
            const Socket peer(::accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC));
            QVERIFY(peer.isValid());
            QVERIFY(peer.readable(20'000));
            char byte;
            QCOMPARE(::recv(peer.fd(), &byte, 1, MSG_DONTWAIT), ssize_t(0));
        }
    }
}

void TestAppShell::peerGetsOneShortRequest_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("raises");

    QTest::newRow("one request") << QByteArray("raise\n") << 1;
    QTest::newRow("many requests on one connection")
        << QByteArray("raise\n").repeated(100'000) << 1;
    QTest::newRow("endless line") << QByteArray(4 << 20, 'x') << 0;
    QTest::newRow("long line before a request") << QByteArray(1000, 'x') + "\nraise\n" << 0;
    QTest::newRow("unknown request") << QByteArray("lower\n") << 0;
}

void TestAppShell::peerGetsOneShortRequest()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, raises);

    const QString runtime = m_temp->filePath("runtime");
    QVERIFY(makeFolder(runtime, ::getuid(), 0700));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    SingleInstance running(Key);
    QVERIFY(running.acquire());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);

    const std::unique_ptr<Socket> peer = connectTo(running.socketPath());
    QVERIFY(peer);
    {
        const Sender sender(peer->fd(), sent);
        // The running copy ends the connection itself once it has its answer.
        QVERIFY(QTest::qWaitFor([&] { return sender.dropped(); }, 30'000));
    }
    QCOMPARE(raised.size(), raises);
    // And goes on taking requests.
    const std::unique_ptr<Socket> next = connectTo(running.socketPath());
    QVERIFY(next);
    const Sender request(next->fd(), "raise\n");
    QVERIFY(QTest::qWaitFor([&] { return raised.size() == raises + 1; }, 20'000));
}

int main(int argc, char *argv[])
{
    Kvt3Application app(argc, argv);
    TestAppShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_shell.moc"
