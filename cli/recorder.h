#pragma once

#include "kvt3_unit.h"
#include "options.h"
#include "summary.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QIODevice;
class TCommPortDriver;

// The record command: a reading (M, or M, PP and PM) at start + k * period on
// the monotonic clock, so that a late reading never shifts the ones after it,
// one flushed line each. A stop request lets a reading in progress finish
// and write its line first.
class Recorder : public QObject
{
    Q_OBJECT
public:
    Recorder(TCommPortDriver &port, const Options &options, QIODevice &out,
             QObject *parent = nullptr);

    void start();
    void stop();

    const Summary &summary() const { return m_summary; }

signals:
    // Emitted once, from the event loop, never from inside an exchange.
    void finished(int exitCode);

private:
    using Step = void (Recorder::*)();

    void tick();
    void scheduleNext();
    void tryReconnect();
    void endAtDuration();
    std::chrono::nanoseconds elapsed() const;
    void at(std::chrono::nanoseconds due, Step step);
    void runPending();
    bool write(const QByteArray &bytes);
    void finish(int exitCode);

    TCommPortDriver &m_port;
    Kvt3Line m_line;
    Kvt3Unit m_unit;
    const Options m_options;
    QIODevice &m_out;
    Summary m_summary;

    QElapsedTimer m_clock;
    QTimer m_timer;
    Step m_pending = nullptr;
    qint64 m_slot = 0;
    int m_lines = 0;
    bool m_busy = false;
    bool m_stopRequested = false;
    bool m_waitingSaid = false;
    bool m_done = false;
};
