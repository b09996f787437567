#include "unit_sim.h"

#include "console.h"
#include "protocol.h"
#include "reply_player.h"
#include "sim_log.h"

#include <QTimer>

UnitSim::UnitSim(const UnitBehaviour &behaviour, SimLog *log)
    : m_adapterLatency(behaviour.adapterLatency)
    , m_unitBaud(behaviour.baud)
    , m_shaper(behaviour)
    , m_log(log)
    , m_vanishGrace(behaviour.vanishGrace)
    , m_start(QDeadlineTimer::current(Qt::PreciseTimer))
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
    Console::info(m_shaper.lineNoise() ? QStringLiteral("line noise on")
                                       : QStringLiteral("line noise off"));
}

void UnitSim::vanish()
{
    if (m_vanished)
        return;
    m_vanished = true;
    const QDeadlineTimer now = QDeadlineTimer::current(Qt::PreciseTimer);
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
    Console::info(QStringLiteral("vanished"));
    emit vanished();
}

void UnitSim::onCommand(const QByteArray &command, const QDeadlineTimer &at)
{
    m_log->received(at, command);
    if (m_vanishing)
        return; // about to be unplugged: deaf already
    const auto sinceStart
        = std::chrono::duration_cast<std::chrono::milliseconds>(PtyLink::timeBetween(m_start, at));
    ReplyPlan plan = m_shaper.handle(command, sinceStart);
    if (plan.pieces.isEmpty() && !plan.vanishAfter)
        return;
    // The adapter's latency holds the whole reply; the line then paces it.
    const QDeadlineTimer start = at + m_adapterLatency;
    if (m_wire)
        plan = m_wire->pace(plan, start);
    auto *player = new ReplyPlayer(&m_link, plan, start, this);
    connect(player, &ReplyPlayer::finished, this,
            [this, player](const QByteArray &sent, const QDeadlineTimer &sentAt, bool vanishNow) {
                player->deleteLater();
                if (!sent.isEmpty())
                    m_log->sent(sentAt, sent);
                if (vanishNow && !m_vanishing) {
                    m_vanishing = true;
                    QTimer::singleShot(m_vanishGrace, Qt::PreciseTimer, this, &UnitSim::vanish);
                }
            });
    player->start();
}

void UnitSim::onArrived(const QByteArray &command, const QDeadlineTimer &at, bool understood)
{
    if (understood) {
        onCommand(command, at);
        return;
    }
    // At the wrong speed the unit sees framing errors, not a command: it
    // stays silent. Still logged, so the log shows what the program sent,
    // and said, since a silent unit is otherwise hard to tell from a dead one.
    m_log->received(at, command);
    Console::info(QStringLiteral("%1 came at %2 bit/s, the unit is at %3: not understood")
                      .arg(QString::fromLatin1(Kvt3Protocol::escapeBytes(command)))
                      .arg(m_link.slaveBaudRate())
                      .arg(m_unitBaud));
}
