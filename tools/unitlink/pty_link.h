#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <termios.h>

class DueTimer;
class QSocketNotifier;

// The far end of a serial line: the master side of a pseudo-terminal whose
// slave device the program under test opens as its COM port.
class PtyLink : public QObject
{
    Q_OBJECT
public:
    explicit PtyLink(QObject *parent = nullptr);
    ~PtyLink() override;

    // Makes the pseudo-terminal. The slave is opened here as well and kept
    // open, so the master never sees a hang-up while the program closes and
    // reopens its port; it starts raw at 9600 bit/s, so a test can tell
    // whether the program set its own speed. Exclusive mode (TIOCEXCL) ends
    // when the last other opener closes, as on a real device.
    bool open(QString *error = nullptr);
    QString slavePath() const { return m_slavePath; }

    // A symbolic link linkPath -> slavePath(); parent folders are made.
    // Fails if linkPath exists already, even as a dangling link.
    bool linkAs(const QString &linkPath, QString *error = nullptr);
    // Removes the link made by linkAs(), unless it was replaced meanwhile.
    void removeLink();

    void send(const QByteArray &bytes);
    // Pieces scheduled with equal or increasing delay go out in that order.
    void sendAfter(std::chrono::milliseconds delay, const QByteArray &bytes);
    void cancelPending();

    // Like unplugging a USB adapter: pending output is dropped, both ends
    // are closed and the link is removed. The device node goes with the
    // master; the program sees a hang-up on the port it holds.
    void vanish();

    bool isOpen() const { return m_master >= 0; }
    // The line settings the program made on its port, read through the kept
    // slave descriptor; 0 / zeroed when closed or unknown.
    int slaveBaudRate() const;
    // Whether an opener has put the terminal in exclusive mode (TIOCEXCL).
    bool isExclusive() const;
    termios slaveTermios() const;

    // The time from one time stamp to another, to the nanosecond;
    // QDeadlineTimer's own difference is in whole milliseconds.
    static std::chrono::nanoseconds timeBetween(const QDeadlineTimer &from,
                                                const QDeadlineTimer &to);

    // What the kernel has put in the master's input queue and the link has
    // not read yet (FIONREAD); 0 when closed.
    int unreadByLink() const;
    // What waits in the slave's input queue for the program (FIONREAD).
    int unreadByProgram() const;
    // Stops or resumes reading the master side: stopped, what the program
    // sends piles up in the kernel as when nobody drains the line.
    void setReading(bool on);

    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

signals:
    // Time stamps are QDeadlineTimer::current(Qt::PreciseTimer) at the event:
    // CLOCK_MONOTONIC, and ready to count deadlines from.
    void bytesReceived(const QByteArray &bytes, const QDeadlineTimer &at);
    // One per carriage return, without it; a partial command waits for its CR.
    void commandReceived(const QByteArray &command, const QDeadlineTimer &at);
    void bytesSent(const QByteArray &bytes, const QDeadlineTimer &at);

private:
    struct Pending
    {
        QDeadlineTimer due;
        QByteArray bytes;
    };

    void close();
    void watchOpeners();
    void onSlaveClosed();
    bool openElsewhere() const;
    void onReadable();
    void onWritable();
    void onTimer();
    void armTimer();
    void writeNow(const QByteArray &bytes);

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_linkPath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    int m_inotify = -1;
    QSocketNotifier *m_openerNotifier = nullptr;
    DueTimer *m_timer = nullptr;
    QList<Pending> m_pending; // sorted by due time, ties in scheduling order
    QByteArray m_outbox; // accepted by send() but not yet taken by the pty
    QByteArray m_partialCommand;
    QByteArray m_received;
};
