#include "timer_wake.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

timespec toTimespec(std::chrono::nanoseconds t)
{
    using namespace std::chrono;
    return timespec{time_t(t / 1s), long((t % 1s).count())};
}

} // namespace

TimerWake::TimerWake(QTimer *timer)
    : TimerWake(static_cast<QObject *>(timer))
{
    m_timer = timer;
}

TimerWake::TimerWake(QObject *parent)
    : QObject(parent)
    , m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    // Without a timerfd the timer still works, only less exactly.
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TimerWake::onWake);
}

TimerWake::~TimerWake()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void TimerWake::follow()
{
    using namespace std::chrono;
    const nanoseconds interval = milliseconds(m_timer->interval());
    if (m_fd < 0 || !m_timer || !m_timer->isActive() || interval <= 0ns)
        return;
    // The timer has just taken its start time from the same clock: its first
    // moment is now a few microseconds behind us, and every later one is a
    // whole interval after the one before.
    const nanoseconds first = now() + interval;
    const itimerspec spec{toTimespec(interval), toTimespec(first)};
    ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

bool TimerWake::isArmed() const
{
    itimerspec spec{};
    if (m_fd < 0 || ::timerfd_gettime(m_fd, &spec) != 0)
        return false;
    return spec.it_value.tv_sec != 0 || spec.it_value.tv_nsec != 0;
}

void TimerWake::wakeAt(std::chrono::nanoseconds monotonic)
{
    using namespace std::chrono;
    if (m_fd < 0) {
        if (!m_fallback) {
            m_fallback = new QTimer(this);
            m_fallback->setSingleShot(true);
            m_fallback->setTimerType(Qt::PreciseTimer);
            connect(m_fallback, &QTimer::timeout, this, &TimerWake::due);
        }
        const nanoseconds left = monotonic - now();
        m_fallback->start(left > 0ns ? ceil<milliseconds>(left) : 0ms);
        return;
    }
    // Armed relative to now, which is later than the reading above, so the
    // wake is never early; an absolute moment would be shifted by tools that
    // fake the wall clock (libfaketime moves timerfd moments too). Zero would
    // disarm it: 1 ns is as good as at once.
    const nanoseconds left = std::max(monotonic - now(), nanoseconds(1));
    const itimerspec spec{{}, toTimespec(left)};
    ::timerfd_settime(m_fd, 0, &spec, nullptr);
}

void TimerWake::cancel()
{
    if (m_fallback)
        m_fallback->stop();
    if (m_fd >= 0)
        disarm();
}

std::chrono::nanoseconds TimerWake::now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void TimerWake::onWake()
{
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
    if (!m_timer) {
        // Nothing read: disarmed or moved on since the notifier saw it.
        if (n == sizeof expirations && expirations > 0)
            emit due();
        return;
    }
    if (!m_timer->isActive())
        disarm();
}

void TimerWake::disarm()
{
    const itimerspec off{};
    ::timerfd_settime(m_fd, 0, &off, nullptr);
}
