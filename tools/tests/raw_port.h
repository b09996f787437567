/*
 * Opens the far end of a pty, or a link to it, the way the tested program opens its serial port,
 * then writes to it and reads from it. open puts the line in raw 8N1 mode at the chosen speed with
 * no flow control and discards stale bytes. read runs a nested event loop, driven by a read
 * notifier, until the byte count is reached, the line hangs up, or the guard timer fires. The
 * hang-up flag stays set until the next open.
 */
#pragma once

// The program's side of the line in tests: the linked device opened with
// plain POSIX calls, set raw, read through the event loop.

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

inline qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class RawPort
{
public:
    RawPort() = default;
    RawPort(const RawPort &) = delete;
    RawPort &operator=(const RawPort &) = delete;
    ~RawPort() { close(); }

    bool open(const QString &path, speed_t speed = B115200)
    {
        close();
        // O_NONBLOCK lets each read in drain return at once instead of blocking the event loop;
        // O_NOCTTY keeps the device from becoming the process's controlling terminal.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return false;
        termios tio{};
        if (tcgetattr(m_fd, &tio) != 0)
            return false;
        cfmakeraw(&tio); // 8N1, no parity
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(CSTOPB | CRTSCTS);
        // With software flow control off, 0x11 and 0x13 pass through as ordinary data.
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        if (tcsetattr(m_fd, TCSANOW, &tio) != 0)
            return false;
        tcflush(m_fd, TCIOFLUSH);
        m_hungUp = false;
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool isOpen() const { return m_fd >= 0; }
    bool hungUp() const { return m_hungUp; }
    void flushInput() { tcflush(m_fd, TCIFLUSH); }

    bool write(const QByteArray &bytes)
    {
        return m_fd >= 0 && ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Until `count` bytes are in or the line hangs up; guardMs only keeps a
    // broken run from hanging, no test judges speed by it. A negative count
    // reads until the hang-up.
    QByteArray read(int count, int guardMs = 5000, QList<qint64> *arrivalsNs = nullptr)
    {
        QByteArray got;
        if (m_fd < 0)
            return got;
        QEventLoop loop;
        QSocketNotifier notifier(m_fd, QSocketNotifier::Read);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto drain = [&] {
            char buffer[256];
            // Never reads past the requested count: with count 8 and 5 bytes in, want is 3.
            const size_t want
                = count < 0 ? sizeof buffer : std::min(sizeof buffer, size_t(count - got.size()));
            const ssize_t n = ::read(m_fd, buffer, want);
            if (n > 0) {
                const qint64 at = monotonicNs();
                got.append(buffer, n);
                // Every byte of one chunk gets the same stamp, taken after the read, so a stamp
                // never comes before the byte really arrived.
                for (ssize_t i = 0; arrivalsNs && i < n; ++i)
                    arrivalsNs->append(at);
            } else if (n == 0 || errno == EIO) {
                m_hungUp = true;
            }
            if (m_hungUp || (count >= 0 && got.size() >= count)) {
                notifier.setEnabled(false);
                loop.quit();
            }
        };
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, drain);
        // A count of 0 returns empty at once without waiting.
        if (count == 0)
            return got;
        guard.start(guardMs);
        loop.exec();
        return got;
    }

    QByteArray readUntilHangup(int guardMs = 5000) { return read(-1, guardMs); }

private:
    int m_fd = -1;
    bool m_hungUp = false;
};
