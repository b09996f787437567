#include "decimation.h"

#include "series_index.h"

#include <bit>
#include <cmath>

namespace {

using Kvt3Recording::Kind;
using Kvt3Recording::Series;

// Time to pixel as TimeScale::x, with the same result, its division made
// once instead of for every reading.
struct Pixels
{
    explicit Pixels(const TimeScale &scale)
        : from(scale.from)
        , left(scale.left)
        , perMs(scale.pixelsPerMs())
    { }
    double x(qint64 time) const { return left + double(time - from) * perMs; }
    int column(qint64 time) const { return int(std::floor(x(time))); }

    qint64 from;
    double left;
    double perMs;
};

// The M4 reduction of one column, kept as indices into the series.
class Column
{
public:
    bool empty() const { return m_first < 0; }
    int pixel() const { return m_pixel; }

    void start(int pixel, qsizetype index, double value)
    {
        m_pixel = pixel;
        m_first = m_last = m_low = m_high = index;
        m_lowValue = m_highValue = value;
    }
    void add(qsizetype index, double value)
    {
        m_last = index;
        if (value < m_lowValue)
            m_low = index, m_lowValue = value;
        if (value > m_highValue)
            m_high = index, m_highValue = value;
    }
    // Readings up to `last` whose lowest and highest are known: as if each
    // had been added.
    void addBlock(qsizetype low, double lowValue, qsizetype high, double highValue, qsizetype last)
    {
        m_last = last;
        if (lowValue < m_lowValue)
            m_low = low, m_lowValue = lowValue;
        if (highValue > m_highValue)
            m_high = high, m_highValue = highValue;
    }
    // Appends the column's points in the order of their times.
    void flush(std::vector<QPointF> &piece, const std::vector<double> &values,
               const std::vector<qint64> &times, const Pixels &scale)
    {
        if (empty())
            return;
        qsizetype order[4] = {m_first, std::min(m_low, m_high), std::max(m_low, m_high), m_last};
        for (int i = 0; i < 4; ++i) {
            if (i > 0 && order[i] == order[i - 1])
                continue;
            const size_t at = size_t(order[i]);
            piece.emplace_back(scale.x(times[at]), values[at]);
        }
        m_first = -1;
    }

private:
    int m_pixel = 0;
    qsizetype m_first = -1;
    qsizetype m_last = -1;
    qsizetype m_low = -1;
    qsizetype m_high = -1;
    double m_lowValue = 0;
    double m_highValue = 0;
};

void noteRange(Trace &trace, const std::vector<QPointF> &piece)
{
    for (const QPointF &point : piece) {
        if (std::isnan(trace.low) || point.y() < trace.low)
            trace.low = point.y();
        if (std::isnan(trace.high) || point.y() > trace.high)
            trace.high = point.y();
    }
}

// The largest block of `index` that starts at reading `i`, ends before `end`
// and passes `fits`, or null.
template<typename Fits>
const SeriesIndex::Block *blockAt(const SeriesIndex &index, qsizetype i, qsizetype end,
                                  qsizetype &size, Fits fits)
{
    // Reading i starts blocks of Fanout^k readings for k up to its trailing
    // zero bits / 2.
    const int aligned = std::countr_zero(quint64(i)) / 2;
    for (int level = std::min(aligned, index.levels()) - 1; level >= 0; --level) {
        size = index.blockSize(level);
        const size_t j = size_t(i / size);
        if (i + size > end || j >= index.level(level).size())
            continue;
        const SeriesIndex::Block &block = index.level(level)[j];
        if (fits(block, i + size - 1))
            return &block;
    }
    return nullptr;
}

// One line (value, max or min) over the readings [begin, end).
Trace reduce(const Series &series, const std::vector<double> &values, SeriesIndex::Line line,
             qsizetype begin, qsizetype end, const TimeScale &scale, qint64 gapAfterMs,
             const SeriesIndex *index)
{
    const Pixels pixels(scale);
    Trace trace;
    // One piece being made, with room for the most a view can have (a point
    // per reading, four per column) instead of growing point by point; each
    // piece is kept in a copy of its own size.
    std::vector<QPointF> piece;
    piece.reserve(size_t(std::min<qsizetype>(end - begin, 4 * (qsizetype(scale.width) + 2))));
    Column column;
    auto endPiece = [&] {
        column.flush(piece, values, series.times, pixels);
        if (!piece.empty()) {
            noteRange(trace, piece);
            trace.pieces.emplace_back(piece.begin(), piece.end());
            piece.clear();
        }
    };
    for (qsizetype i = begin; i < end; ++i) {
        size_t at = size_t(i);
        if (i > begin && series.times[at] - series.times[at - 1] > gapAfterMs)
            endPiece();
        const double value = values[at];
        if (series.kinds[at] != Kind::Number || std::isnan(value)) {
            endPiece();
            continue;
        }
        const int pixel = pixels.column(series.times[at]);
        if (column.empty() || column.pixel() != pixel) {
            column.flush(piece, values, series.times, pixels);
            column.start(pixel, i, value);
        } else {
            column.add(i, value);
        }
        // The readings after it that lie in the same column and break
        // nothing, a block at a time.
        if (!index)
            continue;
        qsizetype size = 0;
        auto fits = [&](const SeriesIndex::Block &block, qsizetype last) {
            return block.whole(line) && block.longestStep <= gapAfterMs
                && pixels.column(series.times[size_t(last)]) == pixel;
        };
        // A block starting in the next column cannot end in this one: where
        // each reading has a column of its own (a narrow view) no block is
        // looked for.
        while (i + 1 < end && series.times[at + 1] - series.times[at] <= gapAfterMs
               && pixels.column(series.times[at + 1]) == pixel) {
            const SeriesIndex::Block *block = blockAt(*index, i + 1, end, size, fits);
            if (!block)
                break;
            const size_t low = block->low[size_t(line)];
            const size_t high = block->high[size_t(line)];
            i += size;
            at = size_t(i);
            column.addBlock(qsizetype(low), values[low], qsizetype(high), values[high], i);
        }
    }
    endPiece();
    return trace;
}

void addGap(std::vector<std::pair<double, double>> &gaps, double begin, double end)
{
    // They come in the order of their ends; one may start before the last.
    if (!gaps.empty() && begin <= gaps.back().second + 1) {
        gaps.back().first = std::min(gaps.back().first, begin);
        gaps.back().second = std::max(gaps.back().second, end);
        return;
    }
    gaps.emplace_back(begin, end);
}

} // namespace

DecimatedSeries decimate(const Series &series, const TimeScale &scale, qint64 gapAfterMs,
                         const SeriesIndex *index)
{
    DecimatedSeries result;
    if (series.size() == 0)
        return result;
    const Pixels pixels(scale);
    // One reading on either side, so that the line runs to the edges.
    const qsizetype begin = std::max<qsizetype>(series.lowerBound(scale.from) - 1, 0);
    const qsizetype end = std::min(series.upperBound(scale.to) + 1, series.size());
    result.value
        = reduce(series, series.values, SeriesIndex::Value, begin, end, scale, gapAfterMs, index);
    if (!series.maxima.empty()) {
        result.maximum = reduce(series, series.maxima, SeriesIndex::Maximum, begin, end, scale,
                                gapAfterMs, index);
        result.minimum = reduce(series, series.minima, SeriesIndex::Minimum, begin, end, scale,
                                gapAfterMs, index);
    }

    // Gaps: from the reading before a run of gap lines to the one after it,
    // and between two readings too far apart.
    qsizetype gapFrom = -1;
    int lastMark = std::numeric_limits<int>::min();
    for (qsizetype i = begin; i < end; ++i) {
        const size_t at = size_t(i);
        const Kind kind = series.kinds[at];
        if (i > begin && series.times[at] - series.times[at - 1] > gapAfterMs)
            addGap(result.gaps, pixels.x(series.times[at - 1]), pixels.x(series.times[at]));
        if (kind == Kind::Gap) {
            if (gapFrom < 0)
                gapFrom = i > 0 ? i - 1 : i;
            continue;
        }
        if (gapFrom >= 0) {
            addGap(result.gaps, pixels.x(series.times[size_t(gapFrom)]),
                   pixels.x(series.times[at]));
            gapFrom = -1;
        }
        if (kind == Kind::NotNumber) {
            const int pixel = pixels.column(series.times[at]);
            if (pixel != lastMark)
                result.notNumbers.push_back(pixels.x(series.times[at]));
            lastMark = pixel;
        }
        // Runs of readings without a gap or a reading that is not a number
        // change nothing here.
        if (!index)
            continue;
        qsizetype size = 0;
        auto fits = [&](const SeriesIndex::Block &block, qsizetype) {
            return block.noGap && block.longestStep <= gapAfterMs;
        };
        while (i + 1 < end && series.times[size_t(i) + 1] - series.times[size_t(i)] <= gapAfterMs) {
            if (!blockAt(*index, i + 1, end, size, fits))
                break;
            i += size;
        }
    }
    if (gapFrom >= 0) {
        // Still in a gap: it lasts up to the latest gap line.
        addGap(result.gaps, pixels.x(series.times[size_t(gapFrom)]),
               pixels.x(series.times[size_t(end - 1)]));
    }
    return result;
}
