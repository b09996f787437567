/*
 * Sends a ReplyPlan's pieces through a PtyLink at the command's time plus each piece's offset.
 * step() sends everything already due, advances m_next and rearms the DueTimer for the next piece.
 * Once the last piece is out, it emits finished() with all the bytes sent.
 */
#include "reply_player.h"

#include "pty_link.h"

ReplyPlayer::ReplyPlayer(PtyLink *link, const ReplyPlan &plan, const QDeadlineTimer &start,
                         QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_plan(plan)
    , m_start(start)
{
    connect(&m_timer, &QTimer::timeout, this, &ReplyPlayer::step);
}

void ReplyPlayer::cancel()
{
    m_timer.stop();
    m_next = m_plan.pieces.size();
    // With finished() disconnected and m_next at the end, a step() that is already queued sends
    // nothing and tells nobody.
    disconnect(this, &ReplyPlayer::finished, nullptr, nullptr);
    deleteLater();
}

void ReplyPlayer::step()
{
    // Whatever is due goes out in one write: on a paced line many bytes fall
    // due within one timer period.
    const QDeadlineTimer now = QDeadlineTimer::current(Qt::PreciseTimer);
    QByteArray due;
    while (m_next < m_plan.pieces.size()) {
        const ReplyPiece &piece = m_plan.pieces.at(m_next);
        // Piece times count from m_start, not from when start() was called, so a late start sends
        // the overdue pieces at once.
        if (m_start + piece.at > now)
            break;
        due += piece.bytes;
        ++m_next;
    }
    if (!due.isEmpty()) {
        m_link->send(due);
        m_sent += due;
    }
    if (m_next < m_plan.pieces.size()) {
        m_timer.startUntil(m_start + m_plan.pieces.at(m_next).at);
        return;
    }
    // Also reached straight from start() for an empty plan, which then finishes with nothing sent.
    emit finished(m_sent, QDeadlineTimer::current(Qt::PreciseTimer), m_plan.vanishAfter);
}
