#pragma once

#include "recording_reader.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <sys/types.h>

using RecordingReader = Kvt3Recording::RecordingReader;

// Where a recording comes from: a file, followed while it grows, or stdin.
// A file that shrinks or is replaced is read again from its start.
class RecordingSource : public QObject
{
    Q_OBJECT
public:
    explicit RecordingSource(QObject *parent = nullptr);

    // A file, or "-" for stdin. Reads what is there now; false, with
    // errorString(), when the file cannot be read.
    bool open(const QString &path);
    // Reads to the end and stops there, without following (for --export).
    bool readAll(const QString &path);

    QString errorString() const { return m_error; }
    const RecordingReader &reader() const { return m_reader; }
    const Kvt3Recording::Recording &recording() const { return m_reader.recording(); }
    bool ended() const { return m_ended; }
    // Bytes of the file read so far (since it was last read from its start).
    qint64 bytesRead() const { return m_offset; }

signals:
    // New rows (or new counts) are there; not for a piece of a line.
    void changed();
    // The file was read again from its start.
    void restarted();
    // What came is not a recording.
    void notARecording(const QString &problem);
    // stdin was closed.
    void inputEnded();

private:
    bool openFile();
    void check();
    void readStdin();
    void take(bool restarted = false);
    void finishInput();

    QString m_path;
    RecordingReader m_reader;
    QString m_error;
    bool m_ended = false;

    QFile m_file;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    qint64 m_offset = 0;
    QByteArray m_buffer; // what one read() brings
    qint64 m_rowsTaken = 0; // the counts last told by changed()
    qint64 m_malformedTaken = 0;
    QFileSystemWatcher m_watcher;
    bool m_remote = false; // on a file system the watcher cannot see into
    QTimer m_fallback;
    std::unique_ptr<QSocketNotifier> m_stdin;
};
