/*
 * Runs one unit through a recording as a small state machine. requestTick() moves it to Reading,
 * and the reply carrying the matching ticket moves it to Answered and emits tickDone().
 * takeAnswer() then returns it to Ready, and reconnect() moves a failed unit to Reconnecting.
 * While it reconnects, a single-shot timer reopens the port and asks for a check, and a check
 * judged good makes the unit Ready for the next tick. Messages carry the unit's name only when
 * several units record.
 */
#include "recorded_unit.h"

#include "console.h"
#include "exit_codes.h"
#include "messages.h"
#include "port_opening.h"
#include "unit_error.h"

namespace {

using namespace std::chrono_literals;

constexpr auto ReconnectInterval = 1s;

} // namespace

RecordedUnit::RecordedUnit(const Options &options, bool several, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_several(several)
    , m_name(unitName(options))
    , m_line(&m_port)
    , m_unit(m_line)
{
    // One unit's exchange waits for no other's: each reply is taken from the
    // event loop, so that every unit's command of a tick goes out at once.
    if (several)
        m_port.setQuickWait(std::chrono::milliseconds::zero());
    // Its lines in the serial log carry its name.
    setName(m_name);
    // Single-shot and restarted by reconnect() and waitForTheUnit() alone, so one attempt at a
    // time runs, each starting a second after the last one failed.
    m_retry.setSingleShot(true);
    m_retry.setInterval(ReconnectInterval);
    connect(&m_retry, &QTimer::timeout, this, &RecordedUnit::tryReconnect);
    connect(&m_line, &Kvt3Line::replied, this, &RecordedUnit::onReplied);
}

// The port's log name is set only with several units, just as message() adds the name only then.
void RecordedUnit::setName(const QString &name)
{
    m_name = name;
    if (m_several)
        m_port.setLogName(name);
}

QString RecordedUnit::message(const QString &text) const
{
    return m_several ? QStringLiteral("%1: %2").arg(m_name, text) : text;
}

// Two stages, each with its own exit code: the port must open, then the unit's answer to the check
// is judged.
int RecordedUnit::openAndCheck()
{
    if (const auto failed = UnitOpening::open(m_port, m_options)) {
        Console::error(message(failed->message));
        return failed->exitCode;
    }
    const Kvt3Unit::Check check = m_unit.checkConnection();
    const UnitOpening::Outcome outcome = UnitOpening::judge(m_port, m_options, check);
    if (outcome.exitCode != ExitCode::Success) {
        Console::error(message(outcome.message));
        return outcome.exitCode;
    }
    Console::info(outcome.message);
    return ExitCode::Success;
}

// Clears the last tick and reason first, so answer() and absentReason() never carry over from an
// earlier tick; the ticket tells this request's reply from any other.
void RecordedUnit::requestTick()
{
    m_state = State::Reading;
    m_tick = {};
    m_reason.clear();
    m_tickTicket = m_unit.requestTick(m_options.peak);
}

void RecordedUnit::onReplied(quint64 ticket, const QList<Kvt3Line::Reply> &replies)
{
    // A reply counts only if both its ticket and the state still match; after close() has dropped
    // a queued reading the state is Ready, so a reply that arrives anyway is ignored.
    if (ticket == m_tickTicket && m_state == State::Reading) {
        m_tick = Kvt3Unit::tickFrom(replies);
        m_state = State::Answered;
        emit tickDone();
    } else if (ticket == m_checkTicket && m_state == State::Reconnecting) {
        takeCheck(Kvt3Unit::checkFrom(replies));
    }
}

// A failed tick stays in m_tick so that reconnect() can name the command that failed; only the
// reason for later rows is set here.
void RecordedUnit::takeAnswer()
{
    if (m_state == State::Answered)
        m_state = State::Ready;
    if (m_tick.ok())
        return;
    m_reason = QLatin1String(unitErrorText(m_tick.error));
}

void RecordedUnit::reconnect()
{
    Console::info(message(Kvt3ctl::tr("reading %1 failed: %2; reconnecting once a second")
                              .arg(QLatin1String(Kvt3Unit::commandFor(m_tick.failed)),
                                   unitErrorMessage(m_tick.error))));
    // The port is closed first, so that every retry starts from a fresh open, and m_waitingSaid is
    // reset, so that this outage's first wait is reported.
    m_state = State::Reconnecting;
    m_port.Disconnect();
    m_waitingSaid = false;
    m_retry.start();
}

void RecordedUnit::tryReconnect()
{
    // After close() the line takes no new work, so a retry still pending does nothing.
    if (m_line.isClosed())
        return;
    if (const auto failed = UnitOpening::open(m_port, m_options)) {
        waitForTheUnit(failed->message);
        return;
    }
    // The check's reply comes back through onReplied(), which passes it on only while the unit is
    // still Reconnecting.
    m_checkTicket = m_unit.requestCheck();
}

void RecordedUnit::takeCheck(const Kvt3Unit::Check &check)
{
    const UnitOpening::Outcome outcome = UnitOpening::judge(m_port, m_options, check);
    // A check answered after the recording closed the line does not bring the unit back.
    if (m_line.isClosed())
        return;
    if (outcome.exitCode != ExitCode::Success) {
        waitForTheUnit(outcome.message);
        return;
    }
    Console::info(
        message(Kvt3ctl::tr("unit back, version %1; recording goes on").arg(check.versionText)));
    // It takes part again from the next tick on, on the schedule of all. A
    // tick already running without it still writes why it has no reading.
    m_state = State::Ready;
}

void RecordedUnit::waitForTheUnit(const QString &why)
{
    m_port.Disconnect();
    // Said once per outage; later failed attempts only retry.
    if (!m_waitingSaid)
        Console::info(message(Kvt3ctl::tr("waiting for the unit: %1").arg(why)));
    m_waitingSaid = true;
    m_retry.start();
}

// Returns false only while a reading still runs on the line; a reading that was only waiting its
// turn is dropped, and the unit then has no answer.
bool RecordedUnit::close()
{
    m_retry.stop();
    const bool idle = m_line.close();
    if (idle && m_state == State::Reading) {
        // Its reading was still waiting its turn and is dropped: no answer.
        m_state = State::Ready;
        m_tick = {};
    }
    return !(m_state == State::Reading);
}
