#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The --log file: one flushed line per event, so that a test can read it
// while the unit runs. Times are CLOCK_MONOTONIC ns as from PtyLink::nowNs().
// Until open() succeeds, nothing is written: no --log, no log.
class SimLog
{
public:
    // Appends to the file; false with a message for the user if it cannot.
    bool open(const QString &path, QString *error);

    void received(qint64 atNs, const QByteArray &command);
    void sent(qint64 atNs, const QByteArray &bytes);
    void vanished(qint64 atNs);

private:
    void writeLine(qint64 atNs, const QByteArray &event);

    QFile m_file;
};
