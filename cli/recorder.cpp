#include "recorder.h"

#include "comm_port_driver.h"
#include "console.h"
#include "exit_codes.h"
#include "messages.h"
#include "output_format.h"
#include "port_opening.h"

#include <QFileDevice>
#include <QIODevice>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr auto ReconnectInterval = 1s;

} // namespace

Recorder::Recorder(TCommPortDriver &port, Kvt3Line &line, const Options &options, QIODevice &out,
                   QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_line(line)
    , m_unit(line)
    , m_options(options)
    , m_out(out)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Recorder::runPending);
    connect(&m_line, &Kvt3Line::replied, this, &Recorder::onReplied);
    connect(&m_line, &Kvt3Line::drained, this, [this] { finish(ExitCode::Success); });
}

void Recorder::start()
{
    m_clock.start();
    m_slot = 0;
    at(0ns, &Recorder::tick);
}

void Recorder::stop()
{
    // Otherwise drained() ends the recording once the running work is done.
    if (m_line.close())
        finish(ExitCode::Success);
}

nanoseconds Recorder::elapsed() const
{
    return nanoseconds(m_clock.nsecsElapsed());
}

void Recorder::at(nanoseconds due, Step step)
{
    m_pending = step;
    const nanoseconds left = due - elapsed();
    // Rounded up: a reading never goes out before its time.
    m_timer.start(left > 0ns ? std::chrono::ceil<milliseconds>(left) : 0ms);
}

void Recorder::runPending()
{
    if (m_done || !m_pending)
        return;
    const Step step = m_pending;
    m_pending = nullptr;
    (this->*step)();
}

void Recorder::tick()
{
    m_tickTime = QDateTime::currentDateTime();
    m_tickTicket = m_unit.requestTick(m_options.peak);
}

void Recorder::onReplied(quint64 ticket, const QList<Kvt3Line::Reply> &replies)
{
    if (m_done)
        return;
    if (ticket == m_tickTicket)
        takeTick(Kvt3Unit::tickFrom(replies));
    else if (ticket == m_checkTicket)
        takeCheck(Kvt3Unit::checkFrom(replies));
}

void Recorder::takeTick(const Kvt3Unit::Tick &tick)
{
    const QString failed = QLatin1String(Kvt3Unit::commandFor(tick.failed));
    if (!tick.ok() && !m_options.reconnect) {
        Console::error(
            Kvt3ctl::tr("reading %1 failed: %2").arg(failed, unitErrorMessage(tick.error)));
        finish(ExitCode::ExchangeFailed);
        return;
    }
    Kvt3Output::Row row;
    row.time = m_tickTime;
    if (tick.ok()) {
        row.texts = tick.texts();
        m_summary.addReading(row.texts.constFirst());
    } else {
        row.error = QLatin1String(unitErrorText(tick.error));
        m_summary.addFailure();
    }
    if (!write(m_options.format == Kvt3Output::Format::Influx
                   ? Kvt3Output::influxLine(unitName(m_options), m_options.peak, row)
                   : Kvt3Output::line(m_options.format, m_options.peak, row)))
        return;
    ++m_lines;
    if (m_line.isClosed() || (m_options.count > 0 && m_lines >= m_options.count)) {
        finish(ExitCode::Success);
        return;
    }
    if (tick.ok()) {
        scheduleNext();
        return;
    }
    Console::info(Kvt3ctl::tr("reading %1 failed: %2; reconnecting once a second")
                      .arg(failed, unitErrorMessage(tick.error)));
    m_port.Disconnect();
    m_waitingSaid = false;
    at(elapsed() + ReconnectInterval, &Recorder::tryReconnect);
}

void Recorder::scheduleNext()
{
    const milliseconds period(m_options.periodMs);
    const nanoseconds now = elapsed();
    ++m_slot;
    // A reading more than a whole period late is dropped rather than
    // squeezed in; the grid itself stays where it was.
    while ((m_slot + 1) * period <= now)
        ++m_slot;
    const nanoseconds due = m_slot * period;
    if (m_options.durationMs > 0 && due >= milliseconds(m_options.durationMs)) {
        at(milliseconds(m_options.durationMs), &Recorder::endAtDuration);
        return;
    }
    at(due, &Recorder::tick);
}

void Recorder::tryReconnect()
{
    if (m_options.durationMs > 0 && elapsed() >= milliseconds(m_options.durationMs)) {
        finish(ExitCode::Success);
        return;
    }
    if (const auto failed = UnitOpening::open(m_port, m_options)) {
        waitForTheUnit(failed->message);
        return;
    }
    m_checkTicket = m_unit.requestCheck();
}

void Recorder::takeCheck(const Kvt3Unit::Check &check)
{
    const UnitOpening::Outcome outcome = UnitOpening::judge(m_port, m_options, check);
    if (m_line.isClosed()) {
        finish(ExitCode::Success);
        return;
    }
    if (outcome.exitCode != ExitCode::Success) {
        waitForTheUnit(outcome.message);
        return;
    }
    Console::info(Kvt3ctl::tr("unit back, version %1; recording goes on").arg(check.versionText));
    // Back on the original grid, at its next slot.
    m_slot = elapsed() / milliseconds(m_options.periodMs);
    scheduleNext();
}

void Recorder::waitForTheUnit(const QString &why)
{
    m_port.Disconnect();
    if (!m_waitingSaid)
        Console::info(Kvt3ctl::tr("waiting for the unit: %1").arg(why));
    m_waitingSaid = true;
    at(elapsed() + ReconnectInterval, &Recorder::tryReconnect);
}

void Recorder::endAtDuration()
{
    finish(ExitCode::Success);
}

bool Recorder::write(const QByteArray &bytes)
{
    if (m_out.write(bytes) == bytes.size()) {
        if (auto *file = qobject_cast<QFileDevice *>(&m_out); !file || file->flush())
            return true;
    }
    Console::error(Kvt3ctl::tr("cannot write the output: %1").arg(m_out.errorString()));
    finish(ExitCode::OutputFailed);
    return false;
}

void Recorder::finish(int exitCode)
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    m_pending = nullptr;
    // Never from inside a caller's exchange or write.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit finished(exitCode); }, Qt::QueuedConnection);
}
