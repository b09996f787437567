#include "recording_source.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The watcher tells at once where it can; the timer covers file systems
// where it cannot (network mounts) and the moments the file is not there or
// not watched (removed, renamed over). A followed local file costs no
// wake-ups between its rows.
constexpr auto FallbackInterval = 200ms;
constexpr qint64 Piece = 1 << 20;

// Whether inotify misses what other machines write to the file system of
// `path`: network and FUSE mounts.
bool remoteFileSystem(const QString &path)
{
    struct statfs info
    {
    };
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

RecordingSource::RecordingSource(QObject *parent)
    : QObject(parent)
{
    m_fallback.setInterval(FallbackInterval);
    connect(&m_fallback, &QTimer::timeout, this, &RecordingSource::check);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &RecordingSource::check);
    // Its folder too: a file renamed over the name, or created under it.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &RecordingSource::check);
}

bool RecordingSource::readAll(const QString &path)
{
    m_path = path;
    if (path == QLatin1String("-")) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_error
                    = tr("cannot read stdin: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            if (n == 0)
                break;
            m_reader.feed(QByteArrayView(buffer, n));
        }
    } else {
        if (!openFile())
            return false;
        while (!m_file.atEnd()) {
            const QByteArray bytes = m_file.read(Piece);
            if (bytes.isEmpty())
                break;
            m_reader.feed(bytes);
        }
        if (m_file.error() != QFileDevice::NoError) {
            m_error = tr("cannot read %1: %2").arg(path, m_file.errorString());
            return false;
        }
    }
    m_reader.finish();
    m_ended = true;
    return true;
}

bool RecordingSource::open(const QString &path)
{
    m_path = path;
    if (path == QLatin1String("-")) {
        m_stdin = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(m_stdin.get(), &QSocketNotifier::activated, this, &RecordingSource::readStdin);
        return true;
    }
    if (!openFile())
        return false;
    m_remote = remoteFileSystem(m_path);
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    check();
    return true;
}

bool RecordingSource::openFile()
{
    m_file.close();
    m_file.setFileName(m_path);
    if (QFileInfo(m_path).isDir()) {
        m_error = tr("cannot read %1: it is a folder").arg(m_path);
        return false;
    }
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_error = tr("cannot read %1: %2").arg(m_path, m_file.errorString());
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(m_file.handle(), &info) == 0) {
        m_device = info.st_dev;
        m_inode = info.st_ino;
    }
    m_offset = 0;
    return true;
}

void RecordingSource::check()
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        m_fallback.start(); // gone for now: wait for it to come back
        return;
    }
    const bool replaced = info.st_dev != m_device || info.st_ino != m_inode;
    if (replaced || info.st_size < m_offset) {
        if (!openFile()) {
            m_fallback.start();
            return;
        }
        m_reader.reset();
        m_rowsTaken = m_malformedTaken = 0;
        emit restarted();
    }
    // A watch is on the file the name led to when it was made, and ends when
    // that file is removed: a new file under the name needs a new one.
    if (replaced)
        m_watcher.removePath(m_path);
    const bool watched = m_watcher.files().contains(m_path) || m_watcher.addPath(m_path);
    if (watched && !m_remote)
        m_fallback.stop();
    else if (!m_fallback.isActive())
        m_fallback.start();
    // One read() per wake-up for what a row or a few bring (QFile::read
    // reads once more to find the end, into a new buffer each time).
    bool any = false;
    m_buffer.resize(Piece);
    for (;;) {
        const ssize_t n = ::read(m_file.handle(), m_buffer.data(), size_t(m_buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_offset += n;
        m_reader.feed(QByteArrayView(m_buffer.constData(), n));
        any = true;
        // Less than asked for: the end, for now (what is written after it
        // wakes the watcher again).
        if (m_reader.status() == RecordingReader::Status::NotARecording || n < m_buffer.size())
            break;
    }
    if (any || replaced)
        take(replaced);
}

void RecordingSource::readStdin()
{
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        finishInput();
        return;
    }
    m_reader.feed(QByteArrayView(buffer, n));
    take();
}

void RecordingSource::finishInput()
{
    m_stdin->setEnabled(false);
    m_reader.finish();
    m_ended = true;
    take();
    emit inputEnded();
}

void RecordingSource::take(bool restarted)
{
    if (m_reader.status() == RecordingReader::Status::NotARecording) {
        m_fallback.stop();
        if (m_stdin)
            m_stdin->setEnabled(false);
        emit notARecording(m_reader.problem());
        return;
    }
    // A piece of a line changes nothing shown: no redraw for it.
    const Kvt3Recording::Recording &recording = m_reader.recording();
    if (!restarted && recording.rows == m_rowsTaken && recording.malformed == m_malformedTaken)
        return;
    m_rowsTaken = recording.rows;
    m_malformedTaken = recording.malformed;
    emit changed();
}
