#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;
class QTimer;

// Wakes the event loop at the very moments that are due, on the monotonic
// clock (CLOCK_MONOTONIC, std::chrono::steady_clock).
//
// Qt rounds each wait of its event loop up to the next whole millisecond, so
// a precise timer fires up to a millisecond late, by a different amount each
// time, and a unit polled by it sees the period wobble by as much. A timerfd
// armed for the same moments wakes the loop on time. Two ways to use it:
//  - following a QTimer (the window's Timer1): call follow() right after
//    starting the timer; Qt then finds the timer due and fires it at once, and
//    the wake disarms itself once the timer has stopped;
//  - on its own (kvt3ctl's schedule): wakeAt() a moment, and due() comes then,
//    never before it.
class TimerWake : public QObject
{
    Q_OBJECT
public:
    explicit TimerWake(QTimer *timer);
    explicit TimerWake(QObject *parent = nullptr);
    ~TimerWake() override;

    void follow();
    bool isArmed() const;

    // One wake at `monotonic` (time since the clock's epoch); a moment
    // already past wakes at once. Replaces any earlier one.
    void wakeAt(std::chrono::nanoseconds monotonic);
    void cancel();

    static std::chrono::nanoseconds now();

signals:
    // The moment given to wakeAt() has come; from the event loop.
    void due();

private:
    void onWake();
    void disarm();

    QTimer *m_timer = nullptr;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    // Without a timerfd: the same moments, rounded up to a millisecond.
    QTimer *m_fallback = nullptr;
};
