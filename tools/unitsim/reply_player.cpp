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
    disconnect(this, &ReplyPlayer::finished, nullptr, nullptr);
    deleteLater();
}

void ReplyPlayer::step()
{
    const QDeadlineTimer now = QDeadlineTimer::current(Qt::PreciseTimer);
    while (m_next < m_plan.pieces.size()) {
        const ReplyPiece &piece = m_plan.pieces.at(m_next);
        const QDeadlineTimer due = m_start + piece.at;
        if (due > now) {
            m_timer.startUntil(due);
            return;
        }
        m_link->send(piece.bytes);
        m_sent += piece.bytes;
        ++m_next;
    }
    emit finished(m_sent, PtyLink::nowNs(), m_plan.vanishAfter);
}
