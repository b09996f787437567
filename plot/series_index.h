#pragma once

#include "recording.h"

#include <array>
#include <vector>

// Summaries of a series over aligned blocks of 4, 16, 64, ... readings: for
// each line (value, max, min) where its lowest and highest reading lie, and
// whether the block holds nothing that breaks a line. Decimating a pixel
// column that covers thousands of readings then takes a few blocks instead
// of every reading, so that a redraw of a whole day costs about what a
// minute costs. Kept up to date as readings are appended: only the blocks
// the new readings complete are made.
class SeriesIndex
{
public:
    // The lines of a series, in the order of Trace in DecimatedSeries.
    enum Line { Value, Maximum, Minimum, Lines };

    struct Block
    {
        std::array<quint32, Lines> low{}; // index of the first lowest reading
        std::array<quint32, Lines> high{}; // index of the first highest reading
        qint64 longestStep = 0; // between two readings inside the block, ms
        quint8 numbers = 0; // bit per line: every reading a number
        bool noGap = false; // no gap line and no reading that is not a number

        bool whole(Line line) const { return numbers & (1u << line); }
    };

    static constexpr int Fanout = 4;

    // Takes the readings appended since the last call; starts again when the
    // series is not the one summarised before (read again from its start).
    void update(const Kvt3Recording::Series &series);

    // The levels: level k holds the whole blocks of Fanout^(k+1) readings,
    // block j covering [j * size, (j + 1) * size).
    int levels() const { return int(m_levels.size()); }
    qsizetype blockSize(int level) const { return m_sizes[size_t(level)]; }
    const std::vector<Block> &level(int level) const { return m_levels[size_t(level)]; }

private:
    void clear();

    std::vector<std::vector<Block>> m_levels;
    std::vector<qsizetype> m_sizes;
    qsizetype m_covered = 0; // readings taken
    qint64 m_firstTime = 0;
    qint64 m_lastTime = 0;
};

// One index per unit of a recording.
class ChartIndex
{
public:
    void update(const Kvt3Recording::Recording &recording);
    const SeriesIndex *of(size_t unit) const
    {
        return unit < m_units.size() ? &m_units[unit] : nullptr;
    }

private:
    std::vector<SeriesIndex> m_units;
};
