/*
 * Appends one time-stamped line per event to the log file and flushes each line. When the file was
 * never opened, events are dropped quietly.
 */
#include "sim_log.h"

#include "protocol.h"

bool SimLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    // Opening in append mode keeps the lines of earlier runs in the same file instead of
    // truncating it.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    *error = QStringLiteral("cannot open log %1: %2").arg(m_file.fileName(), m_file.errorString());
    return false;
}

void SimLog::received(const QDeadlineTimer &at, const QByteArray &command)
{
    writeLine(at, "RX " + Kvt3Protocol::escapeBytes(command));
}

void SimLog::sent(const QDeadlineTimer &at, const QByteArray &bytes)
{
    writeLine(at, "TX " + Kvt3Protocol::escapeBytes(bytes));
}

void SimLog::vanished(const QDeadlineTimer &at)
{
    writeLine(at, "VANISH");
}

void SimLog::writeLine(const QDeadlineTimer &at, const QByteArray &event)
{
    if (!m_file.isOpen())
        return;
    // deadlineNSecs gives the timer's absolute nanoseconds, so lines from separate calls can be
    // compared directly.
    m_file.write(QByteArray::number(at.deadlineNSecs()) + ' ' + event + '\n');
    m_file.flush();
}
