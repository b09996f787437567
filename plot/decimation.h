#pragma once

#include "recording.h"

#include <QPointF>

#include <vector>

// The readings of one unit reduced to what a pixel column can show (the M4
// method: in each column the first, the smallest, the largest and the last
// reading), so that a day of readings draws as fast as a minute and still
// shows every extreme. x is in pixels, y is the reading's value.
struct Trace
{
    // Pieces of line; the line breaks at a gap and at a reading that is not
    // a number.
    std::vector<std::vector<QPointF>> pieces;
    double low = Kvt3Recording::NoNumber; // the smallest value drawn
    double high = Kvt3Recording::NoNumber;
};

struct DecimatedSeries
{
    Trace value;
    Trace maximum; // empty without peaks
    Trace minimum;
    // Gaps as pixel ranges [begin, end], merged where they touch.
    std::vector<std::pair<double, double>> gaps;
    // Pixel columns with a reading that is not a number.
    std::vector<double> notNumbers;
};

// Time to pixel: x = left + (time - from) * pixelsPerMs.
struct TimeScale
{
    qint64 from = 0;
    qint64 to = 1;
    double left = 0;
    double width = 1;

    double pixelsPerMs() const { return width / double(std::max<qint64>(to - from, 1)); }
    double x(qint64 time) const { return left + double(time - from) * pixelsPerMs(); }
    qint64 time(double x) const { return from + qint64((x - left) / pixelsPerMs()); }
};

class SeriesIndex;

// A reading more than `gapAfterMs` after the one before it starts a gap.
// With `index` (up to date with the series) whole blocks of readings are
// taken at once; the result is the same.
DecimatedSeries decimate(const Kvt3Recording::Series &series, const TimeScale &scale,
                         qint64 gapAfterMs, const SeriesIndex *index = nullptr);
