#pragma once

#include "due_timer.h"
#include "reply_shaper.h"

#include <QByteArray>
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

    // Bytes as read from the pty at atNs; commandArrived() follows for each
    // command once its CR is through.
    void take(const QByteArray &bytes, qint64 atNs);
    // The plan with every byte as a piece of its own at the time it is fully
    // on the line, counted from startNs, behind whatever is still going out.
    ReplyPlan pace(const ReplyPlan &plan, qint64 startNs);
    // Unplugged: nothing more arrives.
    void clear();

signals:
    // understood: every byte of it came at the unit's speed.
    void commandArrived(const QByteArray &command, qint64 atNs, bool understood);

private:
    struct Arriving
    {
        qint64 dueNs;
        QByteArray command;
        bool understood;
    };

    void onTimer();

    PtyLink *m_link;
    int m_unitBaud;
    qint64 m_receiveFreeNs = 0;
    qint64 m_sendFreeNs = 0;
    QByteArray m_partial;
    bool m_partialGarbled = false;
    QList<Arriving> m_arriving; // in order of arrival, so of due time
    DueTimer m_timer;
};
