#pragma once

#include "clock_pair.h"
#include "options.h"
#include "summary.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>

#include <chrono>

class MqttPublisher;
class RecordOutput;
class RecordedUnit;
class StatusLine;
class TimerWake;

// The record command: one tick at start + k * period on the monotonic clock
// (or, with --align, at each whole multiple of the period in wall-clock
// time), so that a late tick never shifts the ones after it. A tick reads
// every unit that is ready at the same time, each on its own line, and
// writes one row once all have answered, stamped with the wall-clock time at
// which the tick began. The event loop never waits inside an exchange. A
// stop closes the lines: readings in progress finish (and their row is
// written) and nothing new starts.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // The units are checked already; they stay the caller's, as do `out`
    // (not open: no output but the broker) and `mqtt` (may be null).
    Recorder(const QList<RecordedUnit *> &units, const Options &options, RecordOutput &out,
             MqttPublisher *mqtt = nullptr, QObject *parent = nullptr);
    ~Recorder() override;

    // What a new output starts with: the header row, or nothing (JSON Lines).
    static QByteArray header(const Options &options, const QStringList &unitNames);

    void start();
    void stop();

    // The lines of --summary: each unit's figures and the clock's steps.
    QStringList summaryLines() const;

signals:
    // Emitted once, from the event loop, never from inside an exchange.
    void finished(int exitCode);

private:
    using Step = void (Recorder::*)();

    void tick();
    void onUnitDone();
    void takeTick();
    Kvt3Output::Row rowOf(RecordedUnit *unit) const;
    QByteArray tickLines() const;
    void publishTick();
    bool limitReached();
    void noteClockStep(const ClockPair &clocks);
    void scheduleNext();
    void endAtDuration();
    void at(std::chrono::nanoseconds due, Step step);
    void runPending();
    bool write(const QByteArray &bytes);
    void finish(int exitCode);
    QString statusText() const;

    const QList<RecordedUnit *> m_units;
    const Options m_options;
    RecordOutput &m_out;
    MqttPublisher *const m_mqtt;

    TimerWake *m_wake;
    StatusLine *m_status;
    std::chrono::nanoseconds m_start{0}; // on the monotonic clock
    Step m_pending = nullptr;
    qint64 m_slot = 0;
    int m_lines = 0;
    int m_awaited = 0; // units whose readings this tick still waits for
    QDateTime m_tickTime;
    bool m_haveOffset = false;
    std::chrono::nanoseconds m_lastOffset{0};
    QDateTime m_lastTickTime;
    QStringList m_clockSteps;
    bool m_stopping = false;
    bool m_done = false;
};
