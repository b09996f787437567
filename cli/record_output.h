#pragma once

#include "line_output.h"
#include "options.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

// The output of record: stdout, the file of -o, none with --mqtt alone, or
// with --split a file per whole multiple of the split's duration in local
// time (UTC with --utc), its name the -o pattern's strftime fields expanded
// with the start of that span.
// A tick's lines go into the file of the time the tick began, so a boundary
// never loses a row or writes one twice. Every file starts complete: the
// byte-order mark and header when it is new or empty.
class RecordOutput : public QObject
{
    Q_OBJECT
public:
    explicit RecordOutput(const Options &options, QObject *parent = nullptr);

    // False when the readings go to the broker alone.
    bool isOpen() const { return m_out.isOpen(); }
    // Opens the output the first rows go to, as of `now`. An existing file is
    // refused unless --append is given. The exit code; failure() says why.
    int open(const QDateTime &now);
    // What each file starts with (byte-order mark, header), written now to
    // the open one when it starts empty.
    bool begin(const QByteArray &start);
    // One tick's lines, into the file of `time`.
    bool write(const QDateTime &time, const QByteArray &lines);
    // The last sync; false if it failed.
    bool close();
    // Nothing was recorded: the file open() made is removed again.
    void discard();

    // The whole message of the last failure, for stderr.
    QString failure() const { return m_failure; }
    // The name of the file of `time` under --split.
    QString fileNameFor(const QDateTime &time) const;

signals:
    // A sync after the lines were written failed; failure() says why.
    void failed();

private:
    qint64 spanOf(const QDateTime &time) const;
    QString fileNameOfSpan(qint64 span) const;
    int openFile(const QString &name);
    bool writeFailed();

    const Options m_options;
    LineOutput m_out;
    QByteArray m_start;
    QString m_name; // of the open file
    qint64 m_span = 0;
    QSet<QString> m_made; // files made by this recording, added to on return
    QString m_failure;
};
