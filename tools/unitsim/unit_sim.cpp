#include "unit_sim.h"

#include "protocol.h"
#include "reply_player.h"
#include "sim_console.h"
#include "sim_log.h"

#include <QTimer>

UnitSim::UnitSim(const UnitBehaviour &behaviour, SimLog *log)
    : m_adapterLatency(behaviour.adapterLatency)
    , m_unitBaud(behaviour.baud)
    , m_shaper(behaviour)
    , m_log(log)
    , m_vanishGrace(behaviour.vanishGrace)
    , m_startNs(PtyLink::nowNs())
{
    if (!behaviour.wire) {
        connect(&m_link, &PtyLink::commandReceived, this, &UnitSim::onCommand);
        return;
    }
    m_wire = new WireLine(&m_link, behaviour.baud, this);
    connect(&m_link, &PtyLink::bytesReceived, m_wire, &WireLine::take);
    connect(m_wire, &WireLine::commandArrived, this, &UnitSim::onArrived);
}

void UnitSim::toggleLineNoise()
{
    m_shaper.setLineNoise(!m_shaper.lineNoise());
    printSimMessage(m_shaper.lineNoise() ? QStringLiteral("line noise on")
                                         : QStringLiteral("line noise off"));
}

void UnitSim::vanish()
{
    if (m_vanished)
        return;
    m_vanished = true;
    const qint64 now = PtyLink::nowNs();
    for (ReplyPlayer *player : findChildren<ReplyPlayer *>()) {
        // A reply cut short is still logged with what did go out.
        if (!player->sentSoFar().isEmpty())
            m_log->sent(now, player->sentSoFar());
        player->cancel();
    }
    if (m_wire)
        m_wire->clear();
    m_link.vanish();
    m_log->vanished(now);
    printSimMessage(QStringLiteral("vanished"));
    emit vanished();
}

void UnitSim::onCommand(const QByteArray &command, qint64 atNs)
{
    m_log->received(atNs, command);
    if (m_vanishing)
        return; // about to be unplugged: deaf already
    ReplyPlan plan = m_shaper.handle(command, (atNs - m_startNs) / 1000000);
    if (plan.pieces.isEmpty() && !plan.vanishAfter)
        return;
    // The adapter's latency holds the whole reply; the line then paces it.
    const qint64 startNs = atNs + std::chrono::nanoseconds(m_adapterLatency).count();
    if (m_wire)
        plan = m_wire->pace(plan, startNs);
    auto *player = new ReplyPlayer(&m_link, plan, PtyLink::deadlineAt(startNs), this);
    connect(player, &ReplyPlayer::finished, this,
            [this, player](const QByteArray &sent, qint64 at, bool vanishNow) {
                player->deleteLater();
                if (!sent.isEmpty())
                    m_log->sent(at, sent);
                if (vanishNow && !m_vanishing) {
                    m_vanishing = true;
                    QTimer::singleShot(m_vanishGrace, Qt::PreciseTimer, this, &UnitSim::vanish);
                }
            });
    player->start();
}

void UnitSim::onArrived(const QByteArray &command, qint64 atNs, bool understood)
{
    if (understood) {
        onCommand(command, atNs);
        return;
    }
    // At the wrong speed the unit sees framing errors, not a command: it
    // stays silent. Still logged, so the log shows what the program sent,
    // and said, since a silent unit is otherwise hard to tell from a dead one.
    m_log->received(atNs, command);
    printSimMessage(QStringLiteral("%1 came at %2 bit/s, the unit is at %3: not understood")
                        .arg(QString::fromLatin1(Kvt3Protocol::escapeBytes(command)))
                        .arg(m_link.slaveBaudRate())
                        .arg(m_unitBaud));
}
