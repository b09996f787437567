/*
 * Builds and extends the block summaries SeriesIndex keeps. A level-0 block summarises Fanout
 * readings directly, and each block above it merges Fanout blocks of the level below, so a level-k
 * block covers Fanout^(k+1) readings. update appends only the blocks that new readings make whole.
 * It first discards everything when the series has shrunk or its first or last covered time has
 * changed. ChartIndex keeps one such index per unit, matched to the recording's units by position.
 */
#include "series_index.h"

#include <cmath>

namespace {

using Kvt3Recording::Kind;
using Kvt3Recording::Series;

const std::vector<double> &lineValues(const Series &series, SeriesIndex::Line line)
{
    switch (line) {
    case SeriesIndex::Maximum:
        return series.maxima;
    case SeriesIndex::Minimum:
        return series.minima;
    default:
        // Value, and any other line, reads series.values.
        return series.values;
    }
}

// The block of readings [from, from + count).
SeriesIndex::Block readingsBlock(const Series &series, qsizetype from, qsizetype count)
{
    SeriesIndex::Block block;
    block.noGap = true;
    for (qsizetype i = from; i < from + count; ++i) {
        const size_t at = size_t(i);
        // One reading that is not a number clears noGap for the whole block.
        if (series.kinds[at] != Kind::Number)
            block.noGap = false;
        // Only steps between readings inside the block count here; parentBlock adds the step
        // across each boundary between children.
        if (i > from)
            block.longestStep
                = std::max(block.longestStep, series.times[at] - series.times[at - 1]);
    }
    for (int l = 0; l < SeriesIndex::Lines; ++l) {
        const auto line = SeriesIndex::Line(l);
        const std::vector<double> &values = lineValues(series, line);
        // Without a value for every reading the line's bit stays clear, so the line is never
        // treated as whole.
        if (values.size() < series.times.size())
            continue; // no peaks
        bool whole = true;
        quint32 low = quint32(from);
        quint32 high = quint32(from);
        for (qsizetype i = from; i < from + count && whole; ++i) {
            const double value = values[size_t(i)];
            // The scan stops at the first reading that is not a number or is NaN, and the partial
            // low and high are then dropped. Since the comparisons are strict and low and high
            // start at `from`, the first of several equal readings is kept.
            whole = series.kinds[size_t(i)] == Kind::Number && !std::isnan(value);
            if (value < values[low])
                low = quint32(i);
            if (value > values[high])
                high = quint32(i);
        }
        if (whole) {
            block.numbers |= quint8(1u << l);
            block.low[size_t(l)] = low;
            block.high[size_t(l)] = high;
        }
    }
    return block;
}

// The block made of Fanout blocks of the level below, starting at `first`.
SeriesIndex::Block parentBlock(const Series &series, const std::vector<SeriesIndex::Block> &below,
                               size_t first, qsizetype childSize)
{
    SeriesIndex::Block block = below[first];
    for (size_t c = first + 1; c < first + SeriesIndex::Fanout; ++c) {
        const SeriesIndex::Block &child = below[c];
        const size_t start = c * size_t(childSize);
        block.noGap = block.noGap && child.noGap;
        // The only step lying in neither child runs from the previous child's last reading to this
        // child's first: with first 4 and childSize 4, child c 5 starts at 20, giving times[20] -
        // times[19].
        block.longestStep = std::max(
            {block.longestStep, child.longestStep, series.times[start] - series.times[start - 1]});
        // A line is whole in the parent only if it is whole in every child, so this runs before
        // the comparisons below.
        block.numbers &= child.numbers;
        for (int l = 0; l < SeriesIndex::Lines; ++l) {
            if (!block.whole(SeriesIndex::Line(l)))
                continue;
            const std::vector<double> &values = lineValues(series, SeriesIndex::Line(l));
            const size_t at = size_t(l);
            // Strictly lower or higher: the first of equal readings stays.
            if (values[child.low[at]] < values[block.low[at]])
                block.low[at] = child.low[at];
            if (values[child.high[at]] > values[block.high[at]])
                block.high[at] = child.high[at];
        }
    }
    return block;
}

} // namespace

void SeriesIndex::clear()
{
    m_levels.clear();
    m_sizes.clear();
    m_covered = 0;
}

void SeriesIndex::update(const Series &series)
{
    const qsizetype n = series.size();
    // A shorter series, or a different first time or time at the last covered reading, means the
    // series was read again from its start, so the old blocks no longer apply.
    if (n < m_covered
        || (m_covered > 0
            && (series.times.front() != m_firstTime
                || series.times[size_t(m_covered - 1)] != m_lastTime)))
        clear();
    if (n == m_covered)
        return;
    qsizetype size = 1;
    // Block sizes run 4, 16, 64, ... and stop at the first size larger than n, so no level is made
    // without at least one whole block: n = 70 gives 17 blocks of 4, 4 blocks of 16 and 1 block of
    // 64.
    for (int level = 0;; ++level) {
        size *= Fanout;
        if (size > n)
            break;
        if (level == int(m_levels.size())) {
            m_levels.emplace_back();
            m_sizes.push_back(size);
        }
        std::vector<Block> &blocks = m_levels[size_t(level)];
        const size_t whole = size_t(n / size);
        // Level 0 is extended before the levels above it in the same pass, so the Fanout children
        // that parent j reads, from j * Fanout on, already exist.
        while (blocks.size() < whole) {
            const size_t j = blocks.size();
            blocks.push_back(level == 0 ? readingsBlock(series, qsizetype(j) * size, size)
                                        : parentBlock(series, m_levels[size_t(level - 1)],
                                                      j * Fanout, size / Fanout));
        }
    }
    // Readings in an incomplete trailing block count as covered too; the next call finds them
    // again because it computes whole blocks from the full n.
    m_covered = n;
    m_firstTime = series.times.front();
    m_lastTime = series.times.back();
}

void ChartIndex::update(const Kvt3Recording::Recording &recording)
{
    // Resizing keeps the existing index of each unit still present at the same position.
    m_units.resize(recording.units.size());
    for (size_t u = 0; u < m_units.size(); ++u)
        m_units[u].update(recording.units[u]);
}
