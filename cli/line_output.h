#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>

// Where a recording's lines go: a file descriptor written one whole line (or
// one tick's lines) per write(2), so that a process killed at any moment
// leaves only whole lines behind. A write cut short by a signal goes on with
// the rest of the same bytes; one that fails leaves a regular file ending in
// its last whole line. A regular file's data is synced (fdatasync) within a
// second of a line: a timer is armed by the first line not yet synced, so
// that a fast recording does not sync per line. Nothing here seeks, so a
// FIFO or a character device serves as well as a file.
class LineOutput : public QObject
{
    Q_OBJECT
public:
    explicit LineOutput(QObject *parent = nullptr);
    ~LineOutput() override; // closes what it opened, synced

    enum class Opened { Ok, Exists, Failed };
    // A new file, refusing an existing one, or with `append` an existing one
    // to add to (or a new one). errorString() says why it failed.
    Opened open(const QString &path, bool append);
    // A descriptor this one only writes to, such as stdout.
    void adopt(int fd);
    bool isOpen() const { return m_fd >= 0; }
    // True for a file open() made itself.
    bool created() const { return m_created; }
    // True when there is nothing before the first line yet: an empty regular
    // file, anything that is not a regular file (a pipe, a FIFO, a device),
    // and an adopted descriptor.
    bool startsEmpty() const { return m_startsEmpty; }

    // Every byte, in one write(2) unless a signal or the device cuts it short.
    bool write(QByteArrayView bytes);
    // The data written so far on the disk now (and, for a file made here, its
    // name in its folder). Nothing to do for what is not a regular file.
    bool sync();
    // Synced, then closed; false if the sync failed.
    bool close();

    QString errorString() const { return m_error; }

signals:
    // The timer's sync failed: the output can no longer be trusted.
    void syncFailed();

private:
    void onSyncDue();
    void setError(int error);

    int m_fd = -1;
    bool m_owned = false;
    bool m_regular = false;
    bool m_created = false;
    bool m_startsEmpty = true;
    bool m_unsynced = false;
    QString m_folderToSync; // of a new file, until its first sync
    QTimer m_syncTimer;
    QString m_error;
};
