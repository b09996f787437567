#include "clock_pair.h"

#include "timer_wake.h"

#include <ctime>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Two readings of the monotonic clock further apart than this had something
// in between them (the process was preempted): read again.
constexpr auto CloseEnough = 20us;
constexpr int Attempts = 5;

nanoseconds wallNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

} // namespace

ClockPair ClockPair::now()
{
    ClockPair pair;
    nanoseconds spread = nanoseconds::max();
    for (int i = 0; i < Attempts && spread > CloseEnough; ++i) {
        const nanoseconds before = TimerWake::now();
        const nanoseconds wall = wallNow();
        const nanoseconds after = TimerWake::now();
        if (after - before < spread) {
            spread = after - before;
            pair = {before + spread / 2, wall};
        }
    }
    return pair;
}

QDateTime ClockPair::wallTime() const
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::floor<std::chrono::milliseconds>(wall).count());
}
