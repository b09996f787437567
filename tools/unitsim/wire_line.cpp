#include "wire_line.h"

#include "pty_link.h"

#include <algorithm>

WireLine::WireLine(PtyLink *link, int unitBaud, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_unitBaud(unitBaud)
{
    connect(&m_timer, &QTimer::timeout, this, &WireLine::onTimer);
}

int WireLine::lineBaud() const
{
    const int baud = m_link->slaveBaudRate();
    return baud > 0 ? baud : m_unitBaud;
}

std::chrono::nanoseconds WireLine::byteTime() const
{
    return std::chrono::nanoseconds(qint64(BitsPerByte) * 1'000'000'000 / lineBaud());
}

void WireLine::take(const QByteArray &bytes, qint64 atNs)
{
    // The speed is looked at as the bytes come: the program may change it
    // between commands, as on a reopen.
    const qint64 byteNs = byteTime().count();
    const bool garbled = m_link->slaveBaudRate() != m_unitBaud;
    for (const char byte : bytes) {
        m_receiveFreeNs = std::max(atNs, m_receiveFreeNs) + byteNs;
        if (byte != '\r') {
            m_partial += byte;
            m_partialGarbled = m_partialGarbled || garbled;
            continue;
        }
        m_arriving.append({m_receiveFreeNs, m_partial, !(m_partialGarbled || garbled)});
        m_partial.clear();
        m_partialGarbled = false;
    }
    if (!m_arriving.isEmpty() && !m_timer.isActive())
        m_timer.startUntil(PtyLink::deadlineAt(m_arriving.constFirst().dueNs));
}

void WireLine::onTimer()
{
    const qint64 now = PtyLink::nowNs();
    while (m_link->isOpen() && !m_arriving.isEmpty() && m_arriving.constFirst().dueNs <= now) {
        const Arriving arriving = m_arriving.takeFirst();
        emit commandArrived(arriving.command, arriving.dueNs, arriving.understood);
    }
    if (m_link->isOpen() && !m_arriving.isEmpty())
        m_timer.startUntil(PtyLink::deadlineAt(m_arriving.constFirst().dueNs));
}

ReplyPlan WireLine::pace(const ReplyPlan &plan, qint64 startNs)
{
    const qint64 byteNs = byteTime().count();
    ReplyPlan paced;
    paced.vanishAfter = plan.vanishAfter;
    for (const ReplyPiece &piece : plan.pieces) {
        // A piece waits for the line if the one before is still going out.
        qint64 at = std::max(startNs + qint64(piece.at.count()), m_sendFreeNs);
        for (const char byte : piece.bytes) {
            at += byteNs;
            paced.pieces.append({std::chrono::nanoseconds(at - startNs), QByteArray(1, byte)});
        }
        m_sendFreeNs = at;
    }
    return paced;
}

void WireLine::clear()
{
    m_timer.stop();
    m_arriving.clear();
    m_partial.clear();
    m_partialGarbled = false;
}
