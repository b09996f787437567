#include "line_output.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest a written line waits for its sync, less what a busy event loop
// may add before the timer is served.
constexpr int SyncDelayMs = 900;

// Whether fd is a regular file, and then its size.
bool regularFile(int fd, off_t *size)
{
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    *size = status.st_size;
    return true;
}

} // namespace

LineOutput::LineOutput(QObject *parent)
    : QObject(parent)
{
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setTimerType(Qt::PreciseTimer);
    m_syncTimer.setInterval(SyncDelayMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &LineOutput::onSyncDue);
}

LineOutput::~LineOutput()
{
    close();
}

LineOutput::Opened LineOutput::open(const QString &path, bool append)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    constexpr int Flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(name.constData(), Flags | O_CREAT | O_EXCL, 0666);
    m_created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        if (!append) {
            setError(EEXIST);
            return Opened::Exists;
        }
        fd = ::open(name.constData(), Flags | O_APPEND);
    }
    if (fd < 0) {
        setError(errno);
        return Opened::Failed;
    }
    m_fd = fd;
    m_owned = true;
    off_t size = 0;
    m_regular = regularFile(fd, &size);
    m_startsEmpty = !m_regular || size == 0;
    if (m_created)
        m_folderToSync = QFileInfo(path).absolutePath();
    return Opened::Ok;
}

void LineOutput::adopt(int fd)
{
    close();
    m_fd = fd;
    m_owned = false;
    m_created = false;
    off_t size = 0;
    m_regular = regularFile(fd, &size);
    // What came before on a shared stdout is someone else's: ours starts
    // with its header all the same.
    m_startsEmpty = true;
}

bool LineOutput::write(QByteArrayView bytes)
{
    if (m_fd < 0) {
        setError(EBADF);
        return false;
    }
    const char *data = bytes.data();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, data + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking stdout that is full for now.
            pollfd wait{m_fd, POLLOUT, 0};
            if (::poll(&wait, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        // A device that takes nothing is as full as a disk.
        const int error = n < 0 ? errno : ENOSPC;
        if (done > 0 && m_regular) {
            // Cut the part of the line back off, so the file ends whole.
            if (const off_t end = ::lseek(m_fd, 0, SEEK_CUR); end >= done) {
                while (::ftruncate(m_fd, end - done) != 0 && errno == EINTR) { }
            }
        }
        setError(error);
        return false;
    }
    if (m_regular && !m_unsynced) {
        m_unsynced = true;
        m_syncTimer.start();
    }
    return true;
}

bool LineOutput::sync()
{
    m_syncTimer.stop();
    if (m_fd < 0 || !m_regular)
        return true;
    m_unsynced = false;
    int result;
    while ((result = ::fdatasync(m_fd)) != 0 && errno == EINTR) { }
    if (result != 0) {
        setError(errno);
        return false;
    }
    if (!m_folderToSync.isEmpty()) {
        // A new file's entry in its folder survives a power cut only once
        // the folder is synced too; the folder's own errors do not count.
        const int folder = ::open(QFile::encodeName(m_folderToSync).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        m_folderToSync.clear();
    }
    return true;
}

bool LineOutput::close()
{
    if (m_fd < 0)
        return true;
    const bool synced = sync();
    if (m_owned)
        ::close(m_fd);
    m_fd = -1;
    m_owned = false;
    m_regular = false;
    m_unsynced = false;
    return synced;
}

void LineOutput::onSyncDue()
{
    if (m_unsynced && !sync())
        emit syncFailed();
}

void LineOutput::setError(int error)
{
    m_error = qt_error_string(error);
}
