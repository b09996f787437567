#pragma once

#include "due_timer.h"
#include "reply_shaper.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>

#include <chrono>

class PtyLink;

// The serial line between the program and the unit, in time: each byte takes
// 10 bit times (start, 8 data, stop) at the speed the program set on its
// port. A pty delivers a write at once; this holds commands back until their
// last byte would have arrived and lays replies out byte by byte.
class WireLine : public QObject
{
    Q_OBJECT
public:
    static constexpr int BitsPerByte = 10;

    // unitBaud: the speed the unit is configured for; bytes at another speed
    // come out as framing errors.
    WireLine(PtyLink *link, int unitBaud, QObject *parent = nullptr);

    // The program's current speed, or the unit's while the port's is unknown.
    int lineBaud() const;
    std::chrono::nanoseconds byteTime() const;

    // Bytes as read from the pty at `at`; commandArrived() follows for each
    // command once its CR is through.
    void take(const QByteArray &bytes, const QDeadlineTimer &at);
    // The plan with every byte as a piece of its own at the time it is fully
    // on the line, counted from `start`, behind whatever is still going out.
    ReplyPlan pace(const ReplyPlan &plan, const QDeadlineTimer &start);
    // Unplugged: nothing more arrives.
    void clear();

signals:
    // understood: every byte of it came at the unit's speed.
    void commandArrived(const QByteArray &command, const QDeadlineTimer &at, bool understood);

private:
    struct Arriving
    {
        QDeadlineTimer due;
        QByteArray command;
        bool understood;
    };

    void onTimer();

    PtyLink *m_link;
    int m_unitBaud;
    // When the line is free again in each direction; long past at first.
    QDeadlineTimer m_receiveFree{Qt::PreciseTimer};
    QDeadlineTimer m_sendFree{Qt::PreciseTimer};
    QByteArray m_partial;
    bool m_partialGarbled = false;
    QList<Arriving> m_arriving; // in order of arrival, so of due time
    DueTimer m_timer;
};
