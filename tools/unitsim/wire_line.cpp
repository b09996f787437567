/*
 * Turns raw pty reads into commands that arrive on the simulated line's schedule, and spreads
 * replies over it byte by byte. take() advances a receive clock per byte and queues each CR-ended
 * command, which onTimer() releases in order while the link is open; pace() keeps its own send
 * clock so replies queue behind each other.
 */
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
    // Ten bits in nanoseconds over the baud rate: at 9600 baud that is about 1.04 ms per byte.
    return std::chrono::nanoseconds(std::chrono::seconds(BitsPerByte)) / lineBaud();
}

void WireLine::take(const QByteArray &bytes, const QDeadlineTimer &at)
{
    // The speed is looked at as the bytes come: the program may change it
    // between commands, as on a reopen.
    const std::chrono::nanoseconds perByte = byteTime();
    const bool garbled = m_link->slaveBaudRate() != m_unitBaud;
    for (const char byte : bytes) {
        // Each byte ends one byte time after its read or after the previous byte's end, whichever
        // is later; three bytes read together at 9600 baud end about 1.04, 2.08 and 3.13 ms later.
        m_receiveFree = std::max(at, m_receiveFree) + perByte;
        if (byte != '\r') {
            m_partial += byte;
            m_partialGarbled = m_partialGarbled || garbled;
            continue;
        }
        // The CR is not kept; the command is due when the CR has passed.
        m_arriving.append({m_receiveFree, m_partial, !(m_partialGarbled || garbled)});
        m_partial.clear();
        m_partialGarbled = false;
    }
    if (!m_arriving.isEmpty() && !m_timer.isActive())
        m_timer.startUntil(m_arriving.constFirst().due);
}

void WireLine::onTimer()
{
    const QDeadlineTimer now = QDeadlineTimer::current(Qt::PreciseTimer);
    while (m_link->isOpen() && !m_arriving.isEmpty() && m_arriving.constFirst().due <= now) {
        const Arriving arriving = m_arriving.takeFirst();
        emit commandArrived(arriving.command, arriving.due, arriving.understood);
    }
    if (m_link->isOpen() && !m_arriving.isEmpty())
        m_timer.startUntil(m_arriving.constFirst().due);
}

ReplyPlan WireLine::pace(const ReplyPlan &plan, const QDeadlineTimer &start)
{
    const std::chrono::nanoseconds perByte = byteTime();
    ReplyPlan paced;
    paced.vanishAfter = plan.vanishAfter;
    for (const ReplyPiece &piece : plan.pieces) {
        // A piece waits for the line if the one before is still going out.
        QDeadlineTimer at = std::max(start + piece.at, m_sendFree);
        for (const char byte : piece.bytes) {
            at += perByte;
            paced.pieces.append({PtyLink::timeBetween(start, at), QByteArray(1, byte)});
        }
        m_sendFree = at;
    }
    return paced;
}

void WireLine::clear()
{
    // Both line clocks are left as they are.
    m_timer.stop();
    m_arriving.clear();
    m_partial.clear();
    m_partialGarbled = false;
}
