#include "timer_wake.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

TimerWake::TimerWake(QTimer *timer)
    : QObject(timer)
    , m_timer(timer)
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
    if (m_fd < 0 || !m_timer->isActive() || interval <= 0ns)
        return;
    // The timer has just taken its start time from the same clock: its first
    // moment is now a few microseconds behind us, and every later one is a
    // whole interval after the one before.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const nanoseconds first = seconds(now.tv_sec) + nanoseconds(now.tv_nsec) + interval;
    const auto toTimespec = [](nanoseconds t) {
        return timespec{time_t(t / 1s), long((t % 1s).count())};
    };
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

void TimerWake::onWake()
{
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
    if (!m_timer->isActive())
        disarm();
}

void TimerWake::disarm()
{
    const itimerspec off{};
    ::timerfd_settime(m_fd, 0, &off, nullptr);
}
