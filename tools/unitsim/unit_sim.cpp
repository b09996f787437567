#include "unit_sim.h"

#include "reply_player.h"
#include "sim_console.h"
#include "sim_log.h"

#include <QTimer>

UnitSim::UnitSim(const UnitBehaviour &behaviour, SimLog *log)
    : m_shaper(behaviour)
    , m_log(log)
    , m_vanishGrace(behaviour.vanishGrace)
    , m_startNs(PtyLink::nowNs())
{
    connect(&m_link, &PtyLink::commandReceived, this, &UnitSim::onCommand);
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
    const ReplyPlan plan = m_shaper.handle(command, (atNs - m_startNs) / 1000000);
    if (plan.pieces.isEmpty() && !plan.vanishAfter)
        return;
    auto *player = new ReplyPlayer(&m_link, plan, PtyLink::deadlineAt(atNs), this);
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
