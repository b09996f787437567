/*
 * Simulates a unit on a pseudo-terminal that is linked as a COM path inside a private
 * configuration folder. Each command that arrives is recorded and then looked up in order: a
 * pending one-off reply, then a standing reply, then, for M, PP and PM only when not silenced, a
 * fresh counter value. The chosen reply goes through play(), which either keeps it for release(),
 * unplugs the link, sends it whole after its delay, or sends it one byte at a time. answer() and
 * silence() keep a command out of the other's set, so the latest call decides.
 */
#include "scripted_unit.h"

#include "rate_codes.h"
#include "unit_priority.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <algorithm>
#include <utility>

QString ScriptedUnit::useTemporaryConfigHome()
{
    // Being static, one folder is made on the first call and kept until the process ends, so every
    // unit and every later call share it.
    static QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    return dir.path();
}

ScriptedUnit::ScriptedUnit(int comNumber, QObject *parent)
    : QObject(parent)
    , m_comNumber(comNumber)
{
    const QString home = useTemporaryConfigHome();
    m_linkPath = home + QStringLiteral("/KVT3_Demo/ports/COM%1").arg(comNumber);
    // Clears a link left at this path by an earlier unit before the new one is made.
    QFile::remove(m_linkPath);
    // The link is made only if the terminal opened, and the unit counts as ready only if both
    // steps succeeded.
    m_ready = m_link.open() && m_link.linkAs(m_linkPath);
    connect(&m_link, &PtyLink::commandReceived, this, &ScriptedUnit::onCommand);
    // The unit answers on the window's thread, as soon as that thread runs:
    // it runs at once where it may (unit_priority.h).
    static const bool realTime = answerAtRealTimePriority(0);
    // realTime is static, so priority is requested once per process; if that failed, every unit
    // built afterwards prints this notice.
    if (!realTime)
        qInfo("the scripted unit runs at normal priority; on a loaded machine its replies can "
              "come later than the timeouts they are meant to meet");
}

ScriptedUnit::~ScriptedUnit()
{
    m_link.removeLink();
}

void ScriptedUnit::answer(const QByteArray &command, const Reply &reply)
{
    // A command silenced earlier gets its reply back.
    m_muted.remove(command);
    m_standing.insert(command, reply);
}

void ScriptedUnit::answerNext(const QByteArray &command, const Reply &reply, int count)
{
    for (int i = 0; i < count; ++i)
        m_once[command].append(reply);
}

void ScriptedUnit::silence(const QByteArray &command)
{
    // Pending one-off replies are dropped too, and muting also stops the counter values for M, PP
    // and PM.
    m_standing.remove(command);
    m_once.remove(command);
    m_muted.insert(command);
}

void ScriptedUnit::script(const QByteArray &command, const Reply &reply)
{
    // A reply with no bytes that does not vanish would send nothing, so the command is muted
    // rather than stored; this includes a held reply with no bytes.
    if (reply.bytes.isEmpty() && !reply.vanish)
        silence(command);
    else
        answer(command, reply);
}

void ScriptedUnit::behaveAsHealthyUnit()
{
    answer("?", {.bytes = "OK\r"});
    answer("U?", {.bytes = "KVT3\r"});
    answer("V?", {.bytes = "1.02\r"});
    answer("F?", {.bytes = "F0\r"});
    for (const char *command : {"ZS", "ZR", "PS", "PH", "PR"})
        answer(command, {.bytes = "OK\r"});
    for (int index = 0; index < Kvt3Rates::RateCount; ++index)
        answer(QByteArray("F") + *Kvt3Rates::codeForIndex(index), {.bytes = "OK\r"});
}

void ScriptedUnit::release()
{
    // m_held is emptied before playing, and each copy has held cleared, so play() sends it instead
    // of keeping it again.
    const QList<Reply> held = std::exchange(m_held, {});
    for (Reply reply : held) {
        reply.held = false;
        play(reply);
    }
}

QByteArray ScriptedUnit::nextValue(char tag)
{
    // The counter is shared by every tag; for example, with the counter at 2, tag 'H' gives
    // "H0000003".
    return QByteArray(1, tag) + QByteArray::number(++m_counter).rightJustified(7, '0');
}

bool ScriptedUnit::receivesNothingFor(int ms) const
{
    const qsizetype before = received().size();
    return !QTest::qWaitFor([&] { return received().size() != before; }, ms);
}

void ScriptedUnit::clear()
{
    m_commands.clear();
    m_commandTimes.clear();
    m_replyDueMs = -1;
    m_link.clearReceived();
}

void ScriptedUnit::onCommand(const QByteArray &command, const QDeadlineTimer &at)
{
    m_commands.append(command);
    m_commandTimes.append(at);
    emit commandSeen(command);

    Reply reply;
    // An empty one-off list falls through to the standing reply.
    auto once = m_once.find(command);
    if (once != m_once.end() && !once->isEmpty()) {
        reply = once->takeFirst();
    } else if (m_standing.contains(command)) {
        reply = m_standing.value(command);
    } else if (!m_muted.contains(command)
               && (command == "M" || command == "PP" || command == "PM")) {
        // M gets '+', PP gets 'H' and PM gets 'L', each followed by the next counter value.
        reply.bytes = nextValue(command == "M" ? '+' : command == "PP" ? 'H' : 'L') + '\r';
    }
    m_replyDueMs = -1;
    if (!reply.held && !reply.vanish && !reply.bytes.isEmpty())
        m_replyDueMs = reply.delayMs + std::max(0, reply.pieceGapMs) * int(reply.bytes.size() - 1);
    play(reply);
}

void ScriptedUnit::play(const Reply &reply)
{
    if (reply.held) {
        m_held.append(reply);
        return;
    }
    if (reply.vanish) {
        m_link.vanish();
        return;
    }
    if (reply.bytes.isEmpty())
        return;
    const std::chrono::milliseconds delay(reply.delayMs);
    if (reply.pieceGapMs < 0) {
        if (delay == delay.zero())
            m_link.send(reply.bytes);
        else
            m_link.sendAfter(delay, reply.bytes);
        return;
    }
    const std::chrono::milliseconds pieceGap(reply.pieceGapMs);
    // Every byte is scheduled at once, byte i at delay + i × gap.
    for (int i = 0; i < reply.bytes.size(); ++i)
        m_link.sendAfter(delay + i * pieceGap, reply.bytes.mid(i, 1));
}
