#pragma once

#include "due_timer.h"
#include "reply_shaper.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>

class PtyLink;

// Plays one reply piece by piece at its planned times.
class ReplyPlayer : public QObject
{
    Q_OBJECT
public:
    // start: when the command came; the pieces' times count from there.
    ReplyPlayer(PtyLink *link, const ReplyPlan &plan, const QDeadlineTimer &start, QObject *parent);

    void start() { step(); }
    QByteArray sentSoFar() const { return m_sent; }
    // Nothing more goes out; safe from inside finished().
    void cancel();

signals:
    void finished(const QByteArray &sent, const QDeadlineTimer &at, bool vanish);

private:
    void step();

    PtyLink *m_link;
    ReplyPlan m_plan;
    QDeadlineTimer m_start;
    qsizetype m_next = 0;
    QByteArray m_sent;
    DueTimer m_timer;
};
