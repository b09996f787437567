#include "recorder.h"

#include "comm_port_driver.h"
#include "console.h"
#include "exit_codes.h"
#include "output_format.h"
#include "port_opening.h"
#include "protocol.h"

#include <QDateTime>
#include <QFileDevice>
#include <QIODevice>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr auto ReconnectInterval = 1s;

} // namespace

Recorder::Recorder(TCommPortDriver &port, const Options &options, QIODevice &out, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_line(&port)
    , m_unit(m_line)
    , m_options(options)
    , m_out(out)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Recorder::runPending);
}

void Recorder::start()
{
    m_clock.start();
    m_slot = 0;
    at(0ns, &Recorder::tick);
}

void Recorder::stop()
{
    m_stopRequested = true;
    if (!m_busy)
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
    Kvt3Output::Row row;
    row.time = QDateTime::currentDateTime();
    QList<Kvt3Unit::Reading> readings{Kvt3Unit::Reading::Value};
    if (m_options.peak)
        readings << Kvt3Unit::Reading::PeakMax << Kvt3Unit::Reading::PeakMin;

    m_busy = true;
    UnitError error = UnitError::None;
    const char *failed = nullptr;
    for (const Kvt3Unit::Reading reading : readings) {
        const Kvt3Unit::Value result = m_unit.read(reading);
        if (!result.ok()) {
            error = result.error;
            failed = Kvt3Unit::commandFor(reading);
            break;
        }
        row.texts << result.text;
    }
    m_busy = false;

    const bool ok = error == UnitError::None;
    if (!ok && !m_options.reconnect) {
        Console::error(QStringLiteral("reading %1 failed: %2")
                           .arg(QLatin1String(failed), QLatin1String(unitErrorText(error))));
        finish(ExitCode::ExchangeFailed);
        return;
    }
    if (ok) {
        m_summary.addReading(row.texts.constFirst());
    } else {
        row.texts.clear();
        row.error = QLatin1String(unitErrorText(error));
        m_summary.addFailure();
    }
    if (!write(Kvt3Output::line(m_options.format, m_options.peak, row)))
        return;
    ++m_lines;
    if (m_stopRequested || (m_options.count > 0 && m_lines >= m_options.count)) {
        finish(ExitCode::Success);
        return;
    }
    if (ok) {
        scheduleNext();
        return;
    }
    Console::info(QStringLiteral("reading %1 failed: %2; reconnecting once a second")
                      .arg(QLatin1String(failed), row.error));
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
    m_busy = true;
    bool back = false;
    QString why;
    if (m_port.Connect()) {
        const Kvt3Unit::Check check = m_unit.checkConnection();
        back = check.ok();
        if (back)
            why = Kvt3Protocol::replyToText(check.version);
        else
            why = QStringLiteral("check step %1: %2")
                      .arg(check.failedStep)
                      .arg(QLatin1String(unitErrorText(check.error)));
    } else {
        why = m_port.lastError();
    }
    m_busy = false;
    if (m_stopRequested) {
        finish(ExitCode::Success);
        return;
    }
    if (!back) {
        m_port.Disconnect();
        if (!m_waitingSaid)
            Console::info(QStringLiteral("waiting for the unit: %1").arg(why));
        m_waitingSaid = true;
        at(elapsed() + ReconnectInterval, &Recorder::tryReconnect);
        return;
    }
    Console::info(QStringLiteral("unit back, version %1; recording goes on").arg(why));
    // Back on the original grid, at its next slot.
    m_slot = elapsed() / milliseconds(m_options.periodMs);
    scheduleNext();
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
    Console::error(QStringLiteral("cannot write the output: %1").arg(m_out.errorString()));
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
