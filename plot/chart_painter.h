#pragma once

#include "decimation.h"
#include "recording.h"

#include <QRectF>

class ChartIndex;
class QPainter;

// What the chart shows: a time range and the value range.
struct ChartView
{
    qint64 from = 0;
    qint64 to = 1;
    bool autoY = true;
    double yLow = 0; // with autoY false
    double yHigh = 1;
};

// Where the chart drew what, for the pointer: the plot area and its scales.
struct ChartLayout
{
    QRectF plot;
    TimeScale time;
    double yLow = 0;
    double yHigh = 1;

    double y(double value) const
    {
        return plot.bottom() - (value - yLow) / (yHigh - yLow) * plot.height();
    }
    double value(double y) const
    {
        return yLow + (plot.bottom() - y) / plot.height() * (yHigh - yLow);
    }
};

// Paints the chart of `recording` into `target`: the time axis in the
// recording's own times (UTC when it is written in UTC, local otherwise),
// each unit's value and peaks as lines, gaps shaded, readings that are not
// numbers as marks along the top edge, a legend with several units or peaks.
// The same code paints the window and the exported pictures. `index`, up
// to date with the recording, makes a wide range as quick as a narrow one.
ChartLayout paintChart(QPainter &painter, const QRectF &target,
                       const Kvt3Recording::Recording &recording, const ChartView &view,
                       const ChartIndex *index = nullptr);

// The colour of unit `index`.
QColor unitColour(int index);
