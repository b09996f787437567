#pragma once

#include "kvt3_unit.h"
#include "options.h"
#include "summary.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QIODevice;
class TCommPortDriver;

// The record command: a reading (M, or M, PP and PM) at start + k * period on
// the monotonic clock, so that a late reading never shifts the ones after it,
// one flushed line each. The exchanges go to the line asynchronously and the
// event loop never waits inside one. A stop closes the line: a reading or a
// check in progress finishes (a reading writes its line) and nothing new starts.
class Recorder : public QObject
{
    Q_OBJECT
public:
    Recorder(TCommPortDriver &port, Kvt3Line &line, const Options &options, QIODevice &out,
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
    void onReplied(quint64 ticket, const QList<Kvt3Line::Reply> &replies);
    void takeTick(const Kvt3Unit::Tick &tick);
    void scheduleNext();
    void tryReconnect();
    void takeCheck(const Kvt3Unit::Check &check);
    void waitForTheUnit(const QString &why);
    void endAtDuration();
    std::chrono::nanoseconds elapsed() const;
    void at(std::chrono::nanoseconds due, Step step);
    void runPending();
    bool write(const QByteArray &bytes);
    void finish(int exitCode);

    TCommPortDriver &m_port;
    Kvt3Line &m_line;
    Kvt3Unit m_unit;
    const Options m_options;
    QIODevice &m_out;
    Summary m_summary;

    QElapsedTimer m_clock;
    QTimer m_timer;
    Step m_pending = nullptr;
    qint64 m_slot = 0;
    int m_lines = 0;
    QDateTime m_tickTime;
    quint64 m_tickTicket = 0;
    quint64 m_checkTicket = 0;
    bool m_waitingSaid = false;
    bool m_done = false;
};
