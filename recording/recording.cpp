/*
 * Answers questions about a recording that has been read back: where a time falls among a unit's
 * readings, the time span of all units, the usual step between readings, and statistics over a
 * range. The searches are binary, so they rely on each series' times never decreasing.
 */
#include "recording.h"

#include <algorithm>

namespace Kvt3Recording {

qsizetype Series::lowerBound(qint64 time) const
{
    return std::lower_bound(times.begin(), times.end(), time) - times.begin();
}

qsizetype Series::upperBound(qint64 time) const
{
    return std::upper_bound(times.begin(), times.end(), time) - times.begin();
}

bool Recording::isEmpty() const
{
    // A recording with no units counts as empty as well.
    return std::all_of(units.begin(), units.end(), [](const Series &s) { return s.size() == 0; });
}

qint64 Recording::firstTime() const
{
    qint64 first = std::numeric_limits<qint64>::max();
    for (const Series &series : units) {
        if (series.size() > 0)
            first = std::min(first, series.times.front());
    }
    // When no unit has a reading, the sentinel is left and 0 is returned.
    return first == std::numeric_limits<qint64>::max() ? 0 : first;
}

qint64 Recording::lastTime() const
{
    qint64 last = std::numeric_limits<qint64>::min();
    for (const Series &series : units) {
        if (series.size() > 0)
            last = std::max(last, series.times.back());
    }
    return last == std::numeric_limits<qint64>::min() ? 0 : last;
}

void Recording::updatePeriod()
{
    // The latest readings of the unit with the most, so that an early
    // reconnect or a change of period does not rule forever.
    const Series *longest = nullptr;
    for (const Series &series : units) {
        if (!longest || series.size() > longest->size())
            longest = &series;
    }
    // With fewer than two readings there is no step, and the period keeps its last value.
    if (!longest || longest->size() < 2)
        return;
    constexpr qsizetype Latest = 256;
    const qsizetype n = std::min(longest->size() - 1, Latest);
    std::vector<qint64> steps;
    steps.reserve(size_t(n));
    for (qsizetype i = longest->size() - n; i < longest->size(); ++i)
        steps.push_back(longest->times[size_t(i)] - longest->times[size_t(i - 1)]);
    // nth_element places only the middle step. Steps 1000, 1000, 500 give n = 3, and steps[1]
    // becomes 1000. With an even n, the upper middle step is taken. A median of 0, from readings
    // that share a time, becomes 1.
    std::nth_element(steps.begin(), steps.begin() + n / 2, steps.end());
    m_period = std::max<qint64>(steps[size_t(n / 2)], 1);
}

Statistics statistics(const Series &series, qint64 from, qint64 to)
{
    Statistics s;
    const qsizetype end = series.upperBound(to);
    double mean = 0;
    double m2 = 0;
    for (qsizetype i = series.lowerBound(from); i < end; ++i) {
        switch (series.kinds[size_t(i)]) {
        case Kind::Gap:
            ++s.failed;
            continue;
        case Kind::NotNumber:
            ++s.readings;
            ++s.notNumbers;
            continue;
        case Kind::Number:
            break;
        }
        ++s.readings;
        const double value = series.values[size_t(i)];
        ++s.numbers;
        // The first number sets both bounds, replacing NoNumber.
        if (s.numbers == 1) {
            s.minimum = s.maximum = value;
        } else {
            s.minimum = std::min(s.minimum, value);
            s.maximum = std::max(s.maximum, value);
        }
        // Welford's running mean and sum of squares, as kvt3ctl's summary.
        const double delta = value - mean;
        mean += delta / double(s.numbers);
        m2 += delta * (value - mean);
    }
    if (s.numbers > 0)
        s.mean = mean;
    // A sample deviation needs two numbers. With one, it stays NoNumber.
    if (s.numbers > 1)
        s.standardDeviation = std::sqrt(m2 / double(s.numbers - 1));
    return s;
}

} // namespace Kvt3Recording
