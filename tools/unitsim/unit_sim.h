#pragma once

#include "pty_link.h"
#include "reply_shaper.h"
#include "unit_behaviour.h"
#include "wire_line.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>

#include <chrono>

class SimLog;

// The simulated unit on its pseudo-terminal: answers each command as the
// behaviour says, logs the traffic and vanishes when asked to.
class UnitSim : public QObject
{
    Q_OBJECT
public:
    // A log that was never opened writes nothing.
    UnitSim(const UnitBehaviour &behaviour, SimLog *log);

    PtyLink &link() { return m_link; }
    void toggleLineNoise();
    // Like an unplugged adapter: what is still going out is cut off.
    void vanish();

signals:
    void vanished();

private:
    void onCommand(const QByteArray &command, const QDeadlineTimer &at);

    void onArrived(const QByteArray &command, const QDeadlineTimer &at, bool understood);

    PtyLink m_link;
    WireLine *m_wire = nullptr; // only with --wire
    std::chrono::milliseconds m_adapterLatency;
    int m_unitBaud;
    ReplyShaper m_shaper;
    SimLog *m_log;
    std::chrono::milliseconds m_vanishGrace;
    QDeadlineTimer m_start;
    bool m_vanishing = false;
    bool m_vanished = false;
};
