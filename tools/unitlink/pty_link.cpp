/*
 * Turns a pseudo-terminal into the far end of a serial line and drives it from the Qt event loop.
 * A read notifier on the master collects what the program writes and splits it into CR-ended
 * commands. A write notifier drains an outbox whenever the slave's input queue is full. A DueTimer
 * releases bytes queued by sendAfter() in due-time order. An inotify watch on the slave node
 * starts a /proc scan that clears exclusive mode once no other process holds the node. send(),
 * sendAfter() and linkAs() do nothing useful until open() succeeds, and close() sets every
 * descriptor back to -1, which makes isOpen() false.
 */
#include "pty_link.h"

#include "due_timer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno when it is called, so it must run before any other call that could overwrite it,
// including the ::close() calls on the error paths.
QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

// Callers pass a null pointer when they do not want the text.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// A linear search over the known codes. It returns 0 both for B0 and for any code not in the
// table, so a caller cannot tell a hang-up speed from an unknown one.
int baudOf(speed_t speed)
{
    struct Entry
    {
        speed_t code;
        int rate;
    };
    static const Entry table[] = {
        {B0, 0},
        {B50, 50},
        {B75, 75},
        {B110, 110},
        {B134, 134},
        {B150, 150},
        {B200, 200},
        {B300, 300},
        {B600, 600},
        {B1200, 1200},
        {B1800, 1800},
        {B2400, 2400},
        {B4800, 4800},
        {B9600, 9600},
        {B19200, 19200},
        {B38400, 38400},
        {B57600, 57600},
        {B115200, 115200},
        {B230400, 230400},
        {B460800, 460800},
        {B500000, 500000},
        {B576000, 576000},
        {B921600, 921600},
        {B1000000, 1000000},
        {B1152000, 1152000},
        {B1500000, 1500000},
        {B2000000, 2000000},
    };
    for (const Entry &entry : table) {
        if (entry.code == speed)
            return entry.rate;
    }
    return 0;
}

} // namespace

// The timer is a child of this object and is connected once here; armTimer() only restarts or
// stops it.
PtyLink::PtyLink(QObject *parent)
    : QObject(parent)
    , m_timer(new DueTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &PtyLink::onTimer);
}

PtyLink::~PtyLink()
{
    // close() leaves m_slavePath set, and removeLink() needs it to recognise its own link.
    close();
    removeLink();
}

bool PtyLink::open(QString *error)
{
    // A second open() is refused rather than replacing the live descriptors.
    if (isOpen()) {
        setError(error, QStringLiteral("already open"));
        return false;
    }
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_CLOEXEC
    // keeps it out of started child processes.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        setError(error, errnoText("posix_openpt"));
        return false;
    }
    // ptsname_r fails if the name does not fit in these 128 bytes. Each error path closes exactly
    // the descriptors opened so far, and no member is set until every step has passed, so a failed
    // open() leaves the object closed.
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0
        || ptsname_r(master, name, sizeof name) != 0) {
        setError(error, errnoText("grantpt/unlockpt/ptsname"));
        ::close(master);
        return false;
    }
    // Opened non-blocking so nothing here can wait on the slave.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) {
        setError(error, errnoText("open slave"));
        ::close(master);
        return false;
    }
    termios tio{};
    if (tcgetattr(slave, &tio) != 0) {
        setError(error, errnoText("tcgetattr"));
        ::close(slave);
        ::close(master);
        return false;
    }
    // Raw before anything is written: no echo of our replies back to us, no
    // CR/NL translation in either direction.
    cfmakeraw(&tio);
    // cfmakeraw() does not set these. CLOCAL ignores the modem control lines and CREAD turns the
    // receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(slave, TCSANOW, &tio) != 0) {
        setError(error, errnoText("tcsetattr"));
        ::close(slave);
        ::close(master);
        return false;
    }
    // With the master non-blocking, writeNow() and onReadable() get EAGAIN instead of stalling the
    // event loop.
    const int flags = fcntl(master, F_GETFL);
    if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        setError(error, errnoText("fcntl"));
        ::close(slave);
        ::close(master);
        return false;
    }

    m_master = master;
    m_slave = slave;
    m_slavePath = QString::fromLocal8Bit(name);
    m_partialCommand.clear();
    // The write notifier starts disabled and is enabled only while m_outbox holds bytes. The
    // master is usually writable, so an enabled notifier would fire on every loop pass.
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyLink::onReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyLink::onWritable);
    // A failure here does not fail open(); exclusive mode is then simply never cleared
    // automatically.
    watchOpeners();
    return true;
}

void PtyLink::watchOpeners()
{
    // A real serial device leaves exclusive mode at its last close. Ours never
    // sees a last close, since the slave is kept open here, so watch the
    // node's closes and clear exclusive mode once no other descriptor of it
    // is left - however its holder went, a crash included.
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return;
    // Only close events on the slave node are watched. close() shuts the inotify descriptor before
    // it closes m_slave, so that close raises no event here.
    if (inotify_add_watch(m_inotify, QFile::encodeName(m_slavePath).constData(),
                          IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)
        < 0) {
        ::close(m_inotify);
        m_inotify = -1;
        return;
    }
    m_openerNotifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
    connect(m_openerNotifier, &QSocketNotifier::activated, this, &PtyLink::onSlaveClosed);
}

void PtyLink::onSlaveClosed()
{
    // Events of one kind are merged by the kernel, so they cannot be counted;
    // they only say when to look.
    char buffer[4096];
    // The descriptor is non-blocking, so this drains every queued event and stops at EAGAIN; the
    // notifier then does not fire again for events already seen.
    while (::read(m_inotify, buffer, sizeof buffer) > 0) { }
    // TIOCNXCL on the kept slave clears exclusive mode for the whole terminal.
    if (isExclusive() && !openElsewhere())
        ::ioctl(m_slave, TIOCNXCL);
}

// Scans the fd directory of every numeric /proc entry, readlinks each descriptor and compares the
// result byte for byte with the slave path. If /proc cannot be opened it answers true, so
// exclusive mode stays set when it cannot be checked.
bool PtyLink::openElsewhere() const
{
    const QByteArray slave = QFile::encodeName(m_slavePath);
    const pid_t self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return true;
    bool found = false;
    while (const dirent *process = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        // Only all-digit names are process ids; entries such as "self" leave end pointing at a
        // letter.
        if (*end != '\0' || pid <= 0)
            continue;
        const QByteArray fdDir = "/proc/" + QByteArray(process->d_name) + "/fd";
        DIR *fds = ::opendir(fdDir.constData());
        if (!fds)
            continue; // gone, or another user's
        while (const dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            // Our own kept slave descriptor would otherwise always count as another opener.
            if (pid == self && std::atoi(fd->d_name) == m_slave)
                continue;
            char target[PATH_MAX];
            const QByteArray entry = fdDir + '/' + fd->d_name;
            // readlink() does not add a terminator, so the match uses the returned length plus
            // memcmp; a failed readlink returns -1, which never equals a size.
            const ssize_t n = ::readlink(entry.constData(), target, sizeof target);
            if (n == slave.size() && std::memcmp(target, slave.constData(), size_t(n)) == 0) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
        // The first match is enough, so the scan stops there.
        if (found)
            break;
    }
    ::closedir(proc);
    return found;
}

bool PtyLink::linkAs(const QString &linkPath, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("not open"));
        return false;
    }
    const QByteArray target = QFile::encodeName(m_slavePath);
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st;
    if (lstat(link.constData(), &st) == 0) {
        setError(error, QStringLiteral("%1 exists already").arg(linkPath));
        return false;
    }
    // mkpath() also returns true when the folder already exists.
    const QString dir = QFileInfo(linkPath).absolutePath();
    if (!QDir().mkpath(dir)) {
        setError(error, QStringLiteral("cannot make folder %1").arg(dir));
        return false;
    }
    if (symlink(target.constData(), link.constData()) != 0) {
        setError(error, errnoText("symlink"));
        return false;
    }
    // The earlier link is removed only after the new one exists, so a failing linkAs() leaves the
    // old link in place.
    if (!m_linkPath.isEmpty() && m_linkPath != linkPath)
        removeLink();
    m_linkPath = linkPath;
    return true;
}

void PtyLink::removeLink()
{
    if (m_linkPath.isEmpty())
        return;
    // Leave it alone if someone has put their own link there since.
    const QByteArray link = QFile::encodeName(m_linkPath);
    char target[4096];
    // n is -1 when the path is gone or is not a link, and then nothing is unlinked.
    const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
    if (n >= 0 && QByteArray(target, n) == QFile::encodeName(m_slavePath))
        unlink(link.constData());
    // Cleared whether or not the link was removed, so a later call never touches a path that is no
    // longer ours.
    m_linkPath.clear();
}

void PtyLink::send(const QByteArray &bytes)
{
    if (!isOpen() || bytes.isEmpty())
        return;
    // While bytes are still waiting, new ones join the outbox instead of going to writeNow().
    // writeNow() may only run with an empty outbox, since it overwrites m_outbox.
    if (!m_outbox.isEmpty()) {
        m_outbox += bytes; // keep the order behind what is still waiting
        return;
    }
    writeNow(bytes);
}

// Writes as much as the master takes. EINTR is retried, while a zero return or any other error
// (EAGAIN when the slave's queue is full) stops the loop. Example: 10 bytes, the pty takes 6 and
// then reports EAGAIN, so m_outbox keeps the last 4, the write notifier is enabled and bytesSent()
// reports the first 6.
void PtyLink::writeNow(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (done < bytes.size()) {
        // The slave's input queue is full (nobody reads the port): wait
        // until the pty takes more instead of dropping or blocking.
        m_outbox = bytes.mid(done);
        m_writeNotifier->setEnabled(true);
    }
    // Signalled last, so that a slot sending more queues behind these bytes.
    if (done > 0)
        emit bytesSent(bytes.left(done), QDeadlineTimer::current(Qt::PreciseTimer));
}

void PtyLink::onWritable()
{
    // The notifier is disabled and the outbox emptied before the write, because writeNow() may
    // refill and re-enable them.
    m_writeNotifier->setEnabled(false);
    const QByteArray bytes = std::exchange(m_outbox, {});
    writeNow(bytes);
}

void PtyLink::sendAfter(std::chrono::milliseconds delay, const QByteArray &bytes)
{
    if (!isOpen())
        return;
    // A negative delay is clamped to zero, which means due now.
    const QDeadlineTimer due(std::max(delay, std::chrono::milliseconds::zero()), Qt::PreciseTimer);
    auto at = m_pending.end();
    // Walks back only past entries that fall due strictly later, so an equal time lands after the
    // existing ones. Example: with dues 10, 20 and 20, a new 20 is inserted at index 3.
    while (at != m_pending.begin() && (at - 1)->due > due)
        --at;
    m_pending.insert(at, Pending{due, bytes});
    armTimer();
}

void PtyLink::armTimer()
{
    // The timer always follows the earliest entry, so it is stopped once nothing is left.
    if (m_pending.isEmpty()) {
        m_timer->stop();
        return;
    }
    m_timer->startUntil(m_pending.first().due);
}

void PtyLink::onTimer()
{
    const QDeadlineTimer now = QDeadlineTimer::current(Qt::PreciseTimer);
    // Everything already due goes through send(), so it queues behind the outbox. isOpen() is
    // checked on each pass because a slot of bytesSent() may call vanish(), which clears
    // m_pending.
    while (isOpen() && !m_pending.isEmpty() && m_pending.first().due <= now)
        send(m_pending.takeFirst().bytes);
    if (isOpen())
        armTimer();
}

void PtyLink::cancelPending()
{
    // Bytes already handed to send() and held in the outbox are not affected.
    m_pending.clear();
    m_timer->stop();
}

int PtyLink::unreadByLink() const
{
    int queued = 0;
    // A closed link and a failing ioctl both read as an empty queue.
    if (m_master < 0 || ::ioctl(m_master, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

int PtyLink::unreadByProgram() const
{
    int queued = 0;
    if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

void PtyLink::setReading(bool on)
{
    // This is a no-op while the link is closed.
    if (m_readNotifier)
        m_readNotifier->setEnabled(on);
}

void PtyLink::onReadable()
{
    char buffer[4096];
    // One read of at most 4096 bytes per activation. If more is waiting, the notifier fires again.
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    // A spurious wake-up; nothing was lost.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // EIO/EOF: no slave descriptor is open. Cannot happen while ours is
        // kept; if it does, stop listening rather than wake up forever.
        m_readNotifier->setEnabled(false);
        return;
    }
    // Taken right after the read, so every command from this chunk shares the chunk's time stamp.
    const QDeadlineTimer at = QDeadlineTimer::current(Qt::PreciseTimer);
    const QByteArray bytes(buffer, n);
    m_received += bytes;
    m_partialCommand += bytes;
    QList<QByteArray> commands;
    qsizetype cr;
    // Only CR ends a command and LF is kept as data. Example: with "AB" waiting, a read of "C\rD"
    // gives the command "ABC" and leaves "D"; "A\r\nB\r" gives "A" and "\nB".
    while ((cr = m_partialCommand.indexOf('\r')) >= 0) {
        commands.append(m_partialCommand.left(cr));
        m_partialCommand.remove(0, cr + 1);
    }
    emit bytesReceived(bytes, at);
    for (const QByteArray &command : std::as_const(commands)) {
        // A slot may call vanish(), which closes the link while commands are still being handed
        // out.
        if (!isOpen())
            return; // unplugged while handling an earlier command
        emit commandReceived(command, at);
    }
}

void PtyLink::vanish()
{
    close();
    removeLink();
}

void PtyLink::close()
{
    // Scheduled and buffered output is dropped. m_received and m_slavePath are kept, so a test can
    // still inspect what arrived and removeLink() still works afterwards.
    cancelPending();
    m_outbox.clear();
    m_partialCommand.clear();
    // Notifiers go before their descriptor, and later, since this may run
    // inside one of their own activations.
    for (QSocketNotifier **notifier : {&m_readNotifier, &m_writeNotifier, &m_openerNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    // Each descriptor is reset to -1 afterwards, so a second close() finds nothing to do.
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_inotify = -1;
    m_slave = -1;
    m_master = -1;
}

int PtyLink::slaveBaudRate() const
{
    if (m_slave < 0)
        return 0;
    termios tio{};
    if (tcgetattr(m_slave, &tio) != 0)
        return 0;
    // Only the output speed is read; an input speed set apart from it is not reported.
    return baudOf(cfgetospeed(&tio));
}

bool PtyLink::isExclusive() const
{
    int exclusive = 0;
    // Returns false when closed or when the ioctl fails.
    return m_slave >= 0 && ::ioctl(m_slave, TIOCGEXCL, &exclusive) == 0 && exclusive;
}

termios PtyLink::slaveTermios() const
{
    termios tio{};
    // tio starts zeroed, so a closed link returns zeroes, and a failed read is reset to zeroes
    // too.
    if (m_slave >= 0 && tcgetattr(m_slave, &tio) != 0)
        tio = termios{};
    return tio;
}

std::chrono::nanoseconds PtyLink::timeBetween(const QDeadlineTimer &from, const QDeadlineTimer &to)
{
    // The difference of the two deadlines in nanoseconds. It is negative when to comes before
    // from, and it is meaningful only for stamps taken on the same clock.
    return std::chrono::nanoseconds(to.deadlineNSecs() - from.deadlineNSecs());
}
