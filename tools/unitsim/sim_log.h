#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

// The --log file: one flushed line per event, so that a test can read it
// while the unit runs. Times are written as CLOCK_MONOTONIC ns, the clock of
// QDeadlineTimer and of PtyLink's time stamps.
// Until open() succeeds, nothing is written: no --log, no log.
class SimLog
{
public:
    // Appends to the file; false with a message for the user if it cannot.
    bool open(const QString &path, QString *error);

    void received(const QDeadlineTimer &at, const QByteArray &command);
    void sent(const QDeadlineTimer &at, const QByteArray &bytes);
    void vanished(const QDeadlineTimer &at);

private:
    void writeLine(const QDeadlineTimer &at, const QByteArray &event);

    QFile m_file;
};
