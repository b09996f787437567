#pragma once

#include "output_format.h"

#include <QHash>
#include <QString>

#include <cmath>
#include <limits>
#include <vector>

// A recording as read back: one series of readings per unit, in the order of
// their times.
namespace Kvt3Recording {

enum class Kind : quint8 {
    Number, // a reading that is a number
    NotNumber, // a reading whose text is not a number
    Gap, // no reading: a gap line or an empty value
};

inline constexpr double NoNumber = std::numeric_limits<double>::quiet_NaN();

struct Series
{
    QString name; // "COM3", or "value" in a recording of one unit
    std::vector<qint64> times; // ms since the epoch, never decreasing
    std::vector<Kind> kinds;
    // NoNumber where a text is not a number or missing; maxima and minima
    // only when the recording has peaks.
    std::vector<double> values;
    std::vector<double> maxima;
    std::vector<double> minima;
    // The texts of the readings that are not numbers, by index.
    QHash<qsizetype, QString> texts;

    qsizetype size() const { return qsizetype(times.size()); }
    // The first reading at or after `time`.
    qsizetype lowerBound(qint64 time) const;
    // The first reading after `time`.
    qsizetype upperBound(qint64 time) const;
};

struct Recording
{
    Kvt3Output::Format format = Kvt3Output::Format::Csv;
    bool peaks = false;
    bool utc = false; // times written with "Z": show them in UTC
    std::vector<Series> units;
    qint64 rows = 0; // lines taken
    qint64 malformed = 0; // lines skipped

    bool isEmpty() const;
    qint64 firstTime() const;
    qint64 lastTime() const;
    // The usual distance between readings, ms: the median of the latest ones.
    qint64 period() const { return m_period; }
    void updatePeriod();

private:
    qint64 m_period = 0;
};

// Readings of one unit between two times, both included.
struct Statistics
{
    qint64 readings = 0; // gaps not included
    qint64 failed = 0; // gaps
    qint64 notNumbers = 0;
    qint64 numbers = 0;
    double minimum = NoNumber;
    double maximum = NoNumber;
    double mean = NoNumber;
    double standardDeviation = NoNumber; // sample standard deviation
};
Statistics statistics(const Series &series, qint64 from, qint64 to);

} // namespace Kvt3Recording
