#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

// Wakes the event loop at the very moments a precise QTimer is due.
//
// Qt rounds each wait of its event loop up to the next whole millisecond, so
// a precise timer fires up to a millisecond late, by a different amount each
// time, and a unit polled by it sees the period wobble by as much. A timerfd
// on the monotonic clock, armed for the same moments, wakes the loop on time;
// Qt then finds the timer due and fires it at once. Call follow() right after
// starting the timer; the wake disarms itself once the timer has stopped.
class TimerWake : public QObject
{
    Q_OBJECT
public:
    explicit TimerWake(QTimer *timer);
    ~TimerWake() override;

    void follow();
    bool isArmed() const;

private:
    void onWake();
    void disarm();

    QTimer *m_timer;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
