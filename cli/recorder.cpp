/*
 * Runs a recording. start() schedules the first tick, and tick() asks every ready unit for a
 * reading and counts them in m_awaited. Each tickDone() counts down, and the last one calls
 * takeTick(), which updates the summaries, writes and publishes the row, checks the limits and the
 * count, and then reconnects failed units and schedules the next tick. Each wait goes through
 * at(), which keeps one pending step for the TimerWake, and runPending() runs that step once.
 * finish() ends everything: m_done turns every later step into a no-op, and finished() is emitted
 * later from the event loop.
 */
#include "recorder.h"

#include "console.h"
#include "exit_codes.h"
#include "messages.h"
#include "mqtt_publisher.h"
#include "output_format.h"
#include "record_output.h"
#include "recorded_unit.h"
#include "status_line.h"
#include "timer_wake.h"

#include <QLocale>

#include <cmath>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A change of the wall clock against the monotonic one beyond this between
// two ticks is a step, not a time server's slewing.
constexpr auto StepThreshold = 1s;
// How early a wake may seem against the wall clock when it is due on a
// multiple of the period: the two clocks are never read at quite one moment.
constexpr nanoseconds AlignSlack = 1ms;

// Rounds toward negative infinity, where integer division truncates: for t = -250 ms and a 100 ms
// period, n is -2, then -3, giving -300 ms.
nanoseconds floorTo(nanoseconds t, nanoseconds period)
{
    nanoseconds::rep n = t.count() / period.count();
    if (t.count() % period.count() < 0)
        --n;
    return n * period;
}

} // namespace

Recorder::Recorder(const QList<RecordedUnit *> &units, const Options &options, RecordOutput &out,
                   MqttPublisher *mqtt, QObject *parent)
    : QObject(parent)
    , m_units(units)
    , m_options(options)
    , m_out(out)
    , m_mqtt(mqtt)
    , m_wake(new TimerWake(this))
    , m_status(new StatusLine([this] { return statusText(); }, this))
{
    // The wake runs whichever step at() last stored.
    connect(m_wake, &TimerWake::due, this, &Recorder::runPending);
    // A sync that fails after the lines were written ends the recording with the output's exit
    // code.
    connect(&m_out, &RecordOutput::failed, this, [this] {
        Console::error(m_out.failure());
        finish(ExitCode::OutputFailed);
    });
    for (RecordedUnit *unit : m_units)
        connect(unit, &RecordedUnit::tickDone, this, &Recorder::onUnitDone);
}

Recorder::~Recorder() = default;

// With several units only CSV gets a combined header with every unit's columns; in the other
// formats each line carries its unit's name, so the single-unit header stays.
QByteArray Recorder::header(const Options &options, const QStringList &unitNames)
{
    if (unitNames.size() > 1 && options.format == Kvt3Output::Format::Csv)
        return Kvt3Output::unitsHeader(unitNames, options.peak);
    return Kvt3Output::header(options.format, options.peak);
}

void Recorder::start()
{
    const ClockPair clocks = ClockPair::now();
    m_start = clocks.monotonic;
    m_slot = 0;
    m_status->start();
    // Unaligned, the first tick runs at once, as slot 0 of the grid start + k * period.
    if (!m_options.align) {
        at(m_start, &Recorder::tick);
        return;
    }
    const nanoseconds period = milliseconds(m_options.periodMs);
    // The next whole multiple after now: with the wall clock at 12:00:07.300 and a 5 s period, the
    // floor is 12:00:05 and the tick comes 12:00:10 - 12:00:07.300 = 2.7 s later on the monotonic
    // clock.
    at(clocks.monotonic + floorTo(clocks.wall, period) + period - clocks.wall, &Recorder::tick);
}

// Counts the units whose reading still runs on the line; each of their tickDone() signals counts
// down, and the last one writes the final row, after which takeTick() finishes because m_stopping
// is set.
void Recorder::stop()
{
    m_stopping = true;
    m_awaited = 0;
    for (RecordedUnit *unit : m_units) {
        if (!unit->close())
            ++m_awaited;
    }
    // Otherwise the row of the readings still running ends the recording.
    if (m_awaited == 0)
        finish(ExitCode::Success);
}

// Only one step is pending at a time: a later call replaces the step stored by an earlier one.
void Recorder::at(nanoseconds due, Step step)
{
    m_pending = step;
    m_wake->wakeAt(due);
}

void Recorder::runPending()
{
    // After finish() nothing runs, and a wake with no step stored does nothing.
    if (m_done || !m_pending)
        return;
    const Step step = m_pending;
    // Cleared before the call, so that the step itself can store the next one through at().
    m_pending = nullptr;
    (this->*step)();
}

void Recorder::tick()
{
    const ClockPair clocks = ClockPair::now();
    m_tickTime = clocks.wallTime();
    if (m_options.align) {
        // The tick began at the multiple it was due at, which the wake may
        // have missed by a little (and the clocks' reading by a microsecond
        // the other way).
        const nanoseconds period = milliseconds(m_options.periodMs);
        // With a 5 s period, a wake read at 12:00:09.9995 becomes 12:00:10.0005 with the slack and
        // floors to 12:00:10, not 12:00:05.
        m_tickTime
            = ClockPair{clocks.monotonic, floorTo(clocks.wall + AlignSlack, period)}.wallTime();
    }
    // The stamp, and with it the output file chosen by write(), is in UTC with --utc.
    if (m_options.utc)
        m_tickTime = m_tickTime.toUTC();
    noteClockStep(clocks);
    // Only ready units are asked; a reconnecting unit is left out, and its row later shows its
    // absent reason.
    m_awaited = 0;
    for (RecordedUnit *unit : m_units) {
        if (unit->isReady()) {
            unit->requestTick();
            ++m_awaited;
        }
    }
    // Every unit is on its way back: no row until one is.
    if (m_awaited == 0)
        scheduleNext();
}

void Recorder::onUnitDone()
{
    // A tickDone() that arrives after finish(), or when no reading is awaited, changes nothing.
    if (m_done || m_awaited == 0)
        return;
    if (--m_awaited == 0)
        takeTick();
}

void Recorder::takeTick()
{
    // Without --reconnect, the first failed answer ends the recording before that tick's row is
    // written.
    if (!m_options.reconnect) {
        for (RecordedUnit *unit : m_units) {
            const Kvt3Unit::Tick &tick = unit->answer();
            if (!unit->hasAnswer() || tick.ok())
                continue;
            Console::error(unit->message(Kvt3ctl::tr("reading %1 failed: %2")
                                             .arg(QLatin1String(Kvt3Unit::commandFor(tick.failed)),
                                                  unitErrorMessage(tick.error))));
            finish(ExitCode::ExchangeFailed);
            return;
        }
    }
    QList<RecordedUnit *> failed;
    for (RecordedUnit *unit : m_units) {
        if (!unit->hasAnswer())
            continue;
        const Kvt3Unit::Tick &tick = unit->answer();
        // A good answer's first text feeds the unit's statistics; a failure is only counted.
        if (tick.ok())
            unit->summary().addReading(tick.texts().constFirst());
        else
            unit->summary().addFailure();
        unit->takeAnswer();
        if (!tick.ok())
            failed << unit;
    }
    // A failed write has already finished the recording.
    if (!write(tickLines()))
        return;
    publishTick();
    ++m_lines;
    if (limitReached())
        return;
    // --count counts rows: with --count 10 the recording ends after the tenth row, whichever units
    // failed in it.
    if (m_stopping || (m_options.count > 0 && m_lines >= m_options.count)) {
        finish(ExitCode::Success);
        return;
    }
    // Reconnection starts only after the row is written and only when the recording goes on, so a
    // tick that finishes starts none.
    for (RecordedUnit *unit : std::as_const(failed))
        unit->reconnect();
    scheduleNext();
}

// A unit gives its texts only when it is ready with a good, non-empty answer; otherwise its row
// carries absentReason().
Kvt3Output::Row Recorder::rowOf(RecordedUnit *unit) const
{
    Kvt3Output::Row row;
    row.time = m_tickTime;
    const Kvt3Unit::Tick &tick = unit->answer();
    if (unit->isReady() && tick.ok() && !tick.values.isEmpty())
        row.texts = tick.texts();
    else
        row.error = unit->absentReason();
    return row;
}

void Recorder::publishTick()
{
    if (!m_mqtt)
        return;
    // Each unit's object as JSON Lines writes it in this recording.
    for (qsizetype i = 0; i < m_units.size(); ++i) {
        RecordedUnit *unit = m_units.at(i);
        // A lone unit's object carries no name, as in the single-unit JSON Lines output; the topic
        // index is the unit's position in m_units.
        QByteArray json = m_units.size() == 1
            ? Kvt3Output::line(Kvt3Output::Format::Jsonl, m_options.peak, rowOf(unit))
            : Kvt3Output::line(Kvt3Output::Format::Jsonl, m_options.peak, rowOf(unit),
                               unit->name());
        // The line format's trailing newline is dropped, so each message holds exactly one object.
        if (json.endsWith('\n'))
            json.chop(1);
        m_mqtt->publish(int(i), json);
    }
}

QByteArray Recorder::tickLines() const
{
    if (m_options.format == Kvt3Output::Format::Influx) {
        // Tagged with its port even alone, as a point always is.
        QByteArray points;
        for (RecordedUnit *unit : m_units)
            points += Kvt3Output::influxLine(unit->name(), m_options.peak, rowOf(unit));
        return points;
    }
    if (m_units.size() == 1)
        return Kvt3Output::line(m_options.format, m_options.peak, rowOf(m_units.constFirst()));
    // Several units in CSV share one line, with each unit's texts side by side; a unit without a
    // reading adds no texts.
    if (m_options.format == Kvt3Output::Format::Csv) {
        QList<QStringList> texts;
        for (RecordedUnit *unit : m_units)
            texts << rowOf(unit).texts;
        return Kvt3Output::unitsLine(m_tickTime, texts, m_options.peak);
    }
    // The other formats write one line per unit, each with the unit's name.
    QByteArray lines;
    for (RecordedUnit *unit : m_units)
        lines += Kvt3Output::line(m_options.format, m_options.peak, rowOf(unit), unit->name());
    return lines;
}

// Looks at each unit's first value in turn; the first one at or beyond a limit ends the recording,
// and values that are not numbers never do.
bool Recorder::limitReached()
{
    for (RecordedUnit *unit : m_units) {
        const Kvt3Unit::Tick &tick = unit->answer();
        if (!unit->isReady() || !tick.ok() || tick.values.isEmpty())
            continue;
        const QString text = tick.values.constFirst().text;
        const std::optional<double> value = Kvt3Output::decimal(text);
        if (!value)
            continue;
        // The tests include equality: --stop-above 5 stops on 5.0 as well as on 6.
        const bool above = m_options.stopAbove && *value >= *m_options.stopAbove;
        const bool below = m_options.stopBelow && *value <= *m_options.stopBelow;
        if (!above && !below)
            continue;
        const QString limit
            = QStringLiteral("--%1 %2")
                  .arg(above ? QStringLiteral("stop-above") : QStringLiteral("stop-below"))
                  .arg(QString::number(above ? *m_options.stopAbove : *m_options.stopBelow, 'g',
                                       QLocale::FloatingPointShortest));
        // Asked for by name, so --quiet does not hold it back.
        Console::error(
            Kvt3ctl::tr("%1 read %2 at %3, reaching %4; recording ends")
                .arg(unit->name(), text.trimmed(), Kvt3Output::timestamp(m_tickTime), limit));
        finish(ExitCode::LimitReached);
        return true;
    }
    return false;
}

void Recorder::noteClockStep(const ClockPair &clocks)
{
    const nanoseconds offset = clocks.offset();
    // The first tick only records the offset, because m_haveOffset is still false; after that a
    // change of 1 s or more in either direction counts as a step.
    const bool stepped = m_haveOffset
        && (offset - m_lastOffset >= StepThreshold || m_lastOffset - offset >= StepThreshold);
    if (stepped) {
        const double seconds = std::chrono::duration<double>(offset - m_lastOffset).count();
        const QString text
            = Kvt3ctl::tr("the wall clock stepped by %1 s between %2 and %3")
                  .arg((seconds > 0 ? QStringLiteral("+") : QString())
                           + QString::number(seconds, 'f', 3),
                       Kvt3Output::timestamp(m_lastTickTime), Kvt3Output::timestamp(m_tickTime));
        Console::info(text);
        m_clockSteps << text;
    }
    // Updated after every tick, whether the clock stepped or not, so each step is measured against
    // the tick just before it.
    m_haveOffset = true;
    m_lastOffset = offset;
    m_lastTickTime = m_tickTime;
}

void Recorder::scheduleNext()
{
    const nanoseconds period = milliseconds(m_options.periodMs);
    nanoseconds due{0};
    if (m_options.align) {
        // The next whole multiple in wall-clock time, found anew each time so
        // that the ticks stay on it when the wall clock is slewed or stepped.
        const ClockPair clocks = ClockPair::now();
        due = clocks.monotonic + floorTo(clocks.wall, period) + period - clocks.wall;
    } else {
        // With a 1 s period, if the tick of slot 1 ends 3.4 s after the start, m_slot becomes 2,
        // then 3 because 3 s <= 3.4 s, and stops there because 4 s > 3.4 s; due is start + 3 s,
        // and slot 2 is skipped.
        const nanoseconds now = TimerWake::now() - m_start;
        ++m_slot;
        // A tick more than a whole period late is dropped rather than
        // squeezed in; the grid itself stays where it was.
        while ((m_slot + 1) * period <= now)
            ++m_slot;
        due = m_start + m_slot * period;
    }
    // When the next tick would fall at or after the duration, the recording ends at exactly start
    // + duration instead: with 10 s and a 3 s period, ticks run at 0, 3, 6 and 9 s and the end
    // comes at 10 s.
    if (m_options.durationMs > 0 && due - m_start >= milliseconds(m_options.durationMs)) {
        at(m_start + milliseconds(m_options.durationMs), &Recorder::endAtDuration);
        return;
    }
    at(due, &Recorder::tick);
}

void Recorder::endAtDuration()
{
    finish(ExitCode::Success);
}

QString Recorder::statusText() const
{
    // Hours do not wrap: 90000 s shows as 25:00:00.
    const auto clock = [](nanoseconds t) {
        const qint64 s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    };
    const nanoseconds elapsed = TimerWake::now() - m_start;
    int readings = 0;
    int failed = 0;
    QStringList values;
    for (RecordedUnit *unit : m_units) {
        readings += unit->summary().readings();
        failed += unit->summary().failed();
        const QString last = unit->summary().lastValue();
        values << QStringLiteral("%1 %2").arg(
            unit->name(), last.isEmpty() ? QStringLiteral("-") : last.trimmed());
    }
    QString text = Kvt3ctl::tr("elapsed %1, readings: %2, failed: %3, %4")
                       .arg(clock(elapsed))
                       .arg(readings)
                       .arg(failed)
                       .arg(values.join(QStringLiteral(", ")));
    // What is left comes from the duration, or else from the rows still due times the period:
    // --count 10 after 4 rows at 2000 ms gives 0:00:12; it never shows below zero.
    std::optional<nanoseconds> left;
    if (m_options.durationMs > 0)
        left = milliseconds(m_options.durationMs) - elapsed;
    else if (m_options.count > 0)
        left = (m_options.count - m_lines) * milliseconds(m_options.periodMs);
    if (left)
        text += Kvt3ctl::tr(", left %1").arg(clock(std::max(*left, nanoseconds(0))));
    return text;
}

// Each unit's lines carry its name when there are several; the clock steps come last, once for all
// units.
QStringList Recorder::summaryLines() const
{
    QStringList lines;
    for (RecordedUnit *unit : m_units) {
        for (const QString &line : unit->summary().lines())
            lines << unit->message(line);
    }
    return lines + m_clockSteps;
}

bool Recorder::write(const QByteArray &bytes)
{
    // Without an open output the row counts as written, so the broker alone still gets every tick.
    if (!m_out.isOpen())
        return true; // the readings go to the broker alone
    // Into the file of the time the tick began, whenever it is written.
    if (m_out.write(m_tickTime, bytes))
        return true;
    Console::error(m_out.failure());
    finish(ExitCode::OutputFailed);
    return false;
}

void Recorder::finish(int exitCode)
{
    // Only the first call counts, and its exit code is the one emitted.
    if (m_done)
        return;
    m_done = true;
    m_wake->cancel();
    m_status->stop();
    m_pending = nullptr;
    // Never from inside a caller's exchange or write.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit finished(exitCode); }, Qt::QueuedConnection);
}
