#pragma once

#include <QDateTime>

#include <chrono>

// The monotonic clock and the wall clock read at one moment. The schedule runs
// on the first, which never steps; the times written follow the second, which
// a time server or a user may step.
struct ClockPair
{
    std::chrono::nanoseconds monotonic{0};
    std::chrono::nanoseconds wall{0}; // since the Unix epoch

    static ClockPair now();

    // How far the wall clock is ahead of the monotonic one; it changes by
    // the size of a step.
    std::chrono::nanoseconds offset() const { return wall - monotonic; }
    QDateTime wallTime() const;
};
