#include "sim_log.h"

#include "protocol.h"

bool SimLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    *error = QStringLiteral("cannot open log %1: %2").arg(m_file.fileName(), m_file.errorString());
    return false;
}

void SimLog::received(qint64 atNs, const QByteArray &command)
{
    writeLine(atNs, "RX " + Kvt3Protocol::escapeBytes(command));
}

void SimLog::sent(qint64 atNs, const QByteArray &bytes)
{
    writeLine(atNs, "TX " + Kvt3Protocol::escapeBytes(bytes));
}

void SimLog::vanished(qint64 atNs)
{
    writeLine(atNs, "VANISH");
}

void SimLog::writeLine(qint64 atNs, const QByteArray &event)
{
    if (!m_file.isOpen())
        return;
    m_file.write(QByteArray::number(atNs) + ' ' + event + '\n');
    m_file.flush();
}
