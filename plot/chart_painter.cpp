#include "chart_painter.h"

#include "series_index.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <cmath>

namespace {

using Kvt3Recording::Recording;
using Kvt3Recording::Series;

constexpr double Margin = 8;

// Steps of the time axis, ms.
constexpr qint64 TimeSteps[] = {
    1,          2,          5,          10,          20,         50,        100,       200,
    500,        1000,       2000,       5000,        10'000,     15'000,    30'000,    60'000,
    120'000,    300'000,    600'000,    900'000,     1'800'000,  3'600'000, 7'200'000, 10'800'000,
    21'600'000, 43'200'000, 86'400'000, 172'800'000, 604'800'000};

qint64 timeStep(qint64 span, double width, double labelWidth)
{
    const double wanted = double(span) * labelWidth / std::max(width, 1.0);
    for (const qint64 step : TimeSteps) {
        if (double(step) >= wanted)
            return step;
    }
    return TimeSteps[std::size(TimeSteps) - 1];
}

double valueStep(double span, double height, double spacing)
{
    const double wanted = span * spacing / std::max(height, 1.0);
    const double magnitude = std::pow(10.0, std::floor(std::log10(wanted)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * magnitude >= wanted)
            return factor * magnitude;
    }
    return 10 * magnitude;
}

QDateTime shown(qint64 time, bool utc)
{
    return QDateTime::fromMSecsSinceEpoch(time, utc ? Qt::UTC : Qt::LocalTime);
}

QString timeFormat(qint64 step)
{
    if (step < 1000)
        return QStringLiteral("HH:mm:ss.zzz");
    if (step < 60'000)
        return QStringLiteral("HH:mm:ss");
    if (step < 86'400'000)
        return QStringLiteral("HH:mm");
    return QStringLiteral("MM-dd");
}

QString valueText(double value, double step)
{
    const int decimals = std::clamp(int(-std::floor(std::log10(step))), 0, 6);
    return QString::number(std::abs(value) < step / 2 ? 0.0 : value, 'f', decimals);
}

// The texts of the axes, kept: the same ones come back redraw after redraw
// (the value axis, the ticks of a window that moves by a row at a time), and
// a number or a time written out costs more than a look-up.
template<typename Key> class TextCache
{
public:
    template<typename Make> const QString &get(const Key &key, Make make)
    {
        constexpr qsizetype Most = 256;
        auto found = m_texts.constFind(key);
        if (found == m_texts.constEnd()) {
            if (m_texts.size() >= Most)
                m_texts.clear();
            found = m_texts.insert(key, make());
        }
        return *found;
    }

private:
    QHash<Key, QString> m_texts;
};

const QString &cachedValueText(double value, double step)
{
    static TextCache<std::pair<double, double>> cache;
    return cache.get({value, step}, [&] { return valueText(value, step); });
}

struct TickKey
{
    qint64 time;
    int offset; // seconds from UTC
    QString format;
    friend bool operator==(const TickKey &, const TickKey &) = default;
    friend size_t qHash(const TickKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.time, key.offset, key.format);
    }
};

// The value range: all lines drawn, with a little room above and below.
void autoRange(const std::vector<DecimatedSeries> &all, double &low, double &high)
{
    low = high = Kvt3Recording::NoNumber;
    for (const DecimatedSeries &series : all) {
        for (const Trace *trace : {&series.value, &series.maximum, &series.minimum}) {
            if (std::isnan(trace->low))
                continue;
            low = std::isnan(low) ? trace->low : std::min(low, trace->low);
            high = std::isnan(high) ? trace->high : std::max(high, trace->high);
        }
    }
    if (std::isnan(low)) {
        low = 0;
        high = 1;
        return;
    }
    const double room = high > low ? (high - low) * 0.05 : std::max(std::abs(low) * 0.05, 0.5);
    low -= room;
    high += room;
}

// The labels, each laid out once: a redraw brings back the same texts (the
// value axis, the times of a window that moves by a row at a time), and
// laying a text out costs more than drawing it.
class Labels
{
public:
    explicit Labels(QPainter &painter)
        : m_painter(painter)
        , m_font(painter.font())
        , m_fontKey(keyOf(m_font))
        , m_ascent(QFontMetricsF(m_font).ascent())
    { }

    double width(const QString &text) { return of(text).size().width(); }
    // QFontMetricsF::horizontalAdvance, kept: it lays the text out each time.
    double advance(const QString &text)
    {
        static QHash<QString, double> cache;
        constexpr qsizetype Most = 64;
        const QString key = m_fontKey + text;
        auto found = cache.constFind(key);
        if (found == cache.constEnd()) {
            if (cache.size() >= Most)
                cache.clear();
            found = cache.insert(key, QFontMetricsF(m_font).horizontalAdvance(text));
        }
        return *found;
    }
    // With its base line at `y`.
    void draw(double x, double y, const QString &text)
    {
        m_painter.drawStaticText(QPointF(x, y - m_ascent), of(text));
    }

private:
    // QFont::key writes the whole description out each time: kept for the
    // font of the last redraw.
    static QString keyOf(const QFont &font)
    {
        static QFont last;
        static QString key;
        if (key.isEmpty() || font != last) {
            last = font;
            key = font.key() + QChar(0);
        }
        return key;
    }

    const QStaticText &of(const QString &text)
    {
        static QHash<QString, QStaticText> cache;
        constexpr qsizetype Most = 512;
        const QString key = m_fontKey + text;
        auto found = cache.find(key);
        if (found == cache.end()) {
            if (cache.size() >= Most)
                cache.clear();
            QStaticText label(text);
            label.setTextFormat(Qt::PlainText);
            label.prepare(QTransform(), m_font);
            found = cache.insert(key, label);
        }
        return *found;
    }

    QPainter &m_painter;
    const QFont m_font;
    const QString m_fontKey;
    const double m_ascent;
};

// Lines along the axes as filled pixel rows and columns: a pen draws a
// vertical line pixel by pixel, a fill in one go, and a grid has many.
void horizontalLine(QPainter &painter, double left, double right, double y, const QColor &colour)
{
    painter.fillRect(QRectF(left, std::floor(y), right - left, 1), colour);
}

void verticalLine(QPainter &painter, double x, double top, double bottom, const QColor &colour)
{
    painter.fillRect(QRectF(std::floor(x), top, 1, bottom - top), colour);
}

// The lines are a pixel wide (see paintChart); on the middle of a pixel such
// a line covers it whole, between two pixels it is half as dark on both.
QPointF pixelCentre(double x, double y)
{
    return QPointF(std::floor(x) + 0.5, std::floor(y) + 0.5);
}

// `offsets`: the line drawn once at each, for a bolder line.
void drawTrace(QPainter &painter, const Trace &trace, const ChartLayout &layout,
               std::initializer_list<QPointF> offsets = {QPointF()})
{
    QPolygonF polygon;
    for (const std::vector<QPointF> &piece : trace.pieces) {
        polygon.resize(qsizetype(piece.size()));
        for (size_t i = 0; i < piece.size(); ++i)
            polygon[qsizetype(i)] = pixelCentre(piece[i].x(), layout.y(piece[i].y()));
        for (const QPointF &offset : offsets) {
            if (polygon.size() == 1)
                painter.drawPoint(polygon.first() + offset);
            else
                painter.drawPolyline(polygon.translated(offset));
        }
    }
}

} // namespace

QColor unitColour(int index)
{
    static const QColor colours[]
        = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
           QColor(0x94, 0x67, 0xbd), QColor(0xff, 0x7f, 0x0e), QColor(0x17, 0xbe, 0xcf)};
    return colours[index % std::size(colours)];
}

ChartLayout paintChart(QPainter &painter, const QRectF &target, const Recording &recording,
                       const ChartView &view, const ChartIndex *index)
{
    painter.save();
    painter.fillRect(target, Qt::white);
    const QFontMetricsF metrics(painter.font());
    const double lineHeight = metrics.height();

    // Room for the labels: values on the left, times and the date below, the
    // legend above.
    const bool legend = recording.units.size() > 1 || recording.peaks;
    Labels labels(painter);
    const double left = target.left() + Margin + labels.advance(QStringLiteral("-00000.00")) + 6;
    const double top = target.top() + Margin + (legend ? lineHeight + 4 : 0);
    const double bottom = target.bottom() - Margin - 2 * lineHeight - 4;
    const double right = target.right() - Margin;
    ChartLayout layout;
    layout.plot = QRectF(QPointF(left, top), QPointF(right, bottom));
    layout.time = TimeScale{view.from, std::max(view.to, view.from + 1), left, right - left};

    const qint64 gapAfter = recording.period() > 0 ? 2 * recording.period() : 0;
    std::vector<DecimatedSeries> decimated;
    for (size_t u = 0; u < recording.units.size(); ++u)
        decimated.push_back(decimate(recording.units[u], layout.time,
                                     gapAfter > 0 ? gapAfter : std::numeric_limits<qint64>::max(),
                                     index ? index->of(u) : nullptr));
    if (view.autoY) {
        autoRange(decimated, layout.yLow, layout.yHigh);
    } else {
        layout.yLow = view.yLow;
        layout.yHigh = view.yHigh > view.yLow ? view.yHigh : view.yLow + 1;
    }

    const QRectF &plot = layout.plot;
    const QColor grid(0xe4, 0xe4, 0xe4);
    const QColor text(0x30, 0x30, 0x30);

    // Grid and labels of the value axis.
    const double yStep = valueStep(layout.yHigh - layout.yLow, plot.height(), 2.5 * lineHeight);
    painter.setPen(text);
    for (double v = std::ceil(layout.yLow / yStep) * yStep; v <= layout.yHigh; v += yStep) {
        const double y = layout.y(v);
        horizontalLine(painter, plot.left(), plot.right(), y, grid);
        const QString &label = cachedValueText(v, yStep);
        labels.draw(left - 6 - labels.width(label), y - lineHeight / 2 + metrics.ascent(), label);
    }

    // Grid and labels of the time axis, on whole steps of the shown clock.
    const qint64 span = layout.time.to - layout.time.from;
    const qint64 step
        = timeStep(span, plot.width(), labels.advance(QStringLiteral("00:00:00.000")) + 16);
    const QString format = timeFormat(step);
    // Each look-up of the local zone reads the system's zone file anew: the
    // left edge's once.
    const QDateTime leftEdge = shown(view.from, recording.utc);
    const int edgeOffset = recording.utc ? 0 : leftEdge.offsetFromUtc();
    const qint64 offset = edgeOffset * 1000LL;
    qint64 tick = ((view.from + offset) / step) * step - offset;
    if (tick < view.from)
        tick += step;
    // Local times: with the one offset of both edges where they have the
    // same (no change of summer time in view), without a look-up of the
    // zone for every label.
    const bool oneOffset
        = recording.utc || shown(layout.time.to, false).offsetFromUtc() == edgeOffset;
    auto labelTime = [&](qint64 time) {
        return oneOffset ? QDateTime::fromMSecsSinceEpoch(time, Qt::OffsetFromUTC, edgeOffset)
                         : shown(time, false);
    };
    static TextCache<TickKey> ticks;
    auto tickText = [&](qint64 time) {
        if (!oneOffset)
            return labelTime(time).toString(format);
        return ticks.get({time, edgeOffset, format},
                         [&] { return labelTime(time).toString(format); });
    };
    for (; tick <= layout.time.to; tick += step) {
        const double x = layout.time.x(tick);
        verticalLine(painter, x, plot.top(), plot.bottom(), grid);
        const QString label = tickText(tick);
        const double w = labels.width(label);
        if (x - w / 2 >= target.left() && x + w / 2 <= target.right())
            labels.draw(x - w / 2, plot.bottom() + 4 + metrics.ascent(), label);
    }
    // The date (and the zone) of the left edge.
    const QString zone = recording.utc ? QStringLiteral("UTC") : leftEdge.timeZoneAbbreviation();
    labels.draw(plot.left(), plot.bottom() + 4 + lineHeight + metrics.ascent(),
                labelTime(view.from).toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
                    + zone);

    painter.setClipRect(plot);
    // Gaps, shaded, at least two pixels wide so that a single one shows.
    for (const DecimatedSeries &series : decimated) {
        for (const auto &[begin, end] : series.gaps) {
            const double w = std::max(end - begin, 2.0);
            painter.fillRect(QRectF(begin - (w - (end - begin)) / 2, plot.top(), w, plot.height()),
                             QColor(0xff, 0xa0, 0x40, 0x48));
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (size_t u = 0; u < decimated.size(); ++u) {
        const QColor colour = unitColour(int(u));
        QColor light = colour;
        light.setAlpha(0x90);
        painter.setPen(QPen(light, 1, Qt::DashLine));
        drawTrace(painter, decimated[u].maximum, layout);
        drawTrace(painter, decimated[u].minimum, layout);
        // The value two pixels wide, as three lines one pixel wide side by
        // side without smoothing: QPainter draws those with its quick
        // stroker, while a wider pen is outlined and filled, which costs
        // ten times as much and, for a noisy line, most of a redraw.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(colour, 1));
        drawTrace(painter, decimated[u].value, layout,
                  {QPointF(0, 0), QPointF(1, 0), QPointF(0, 1)});
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Readings that are not numbers: a small triangle hanging from the top.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        for (const double x : decimated[u].notNumbers) {
            const QPointF tip(x, plot.top() + 7);
            painter.drawPolygon(
                QPolygonF{tip, QPointF(x - 4, plot.top()), QPointF(x + 4, plot.top())});
        }
        painter.setBrush(Qt::NoBrush);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipping(false);
    const QColor frame(0x90, 0x90, 0x90);
    horizontalLine(painter, plot.left(), plot.right() + 1, plot.top(), frame);
    horizontalLine(painter, plot.left(), plot.right() + 1, plot.bottom(), frame);
    verticalLine(painter, plot.left(), plot.top(), plot.bottom() + 1, frame);
    verticalLine(painter, plot.right(), plot.top(), plot.bottom() + 1, frame);

    if (legend) {
        double x = plot.left();
        const double y = target.top() + Margin;
        for (size_t u = 0; u < recording.units.size(); ++u) {
            painter.setPen(QPen(unitColour(int(u)), 2));
            painter.drawLine(QPointF(x, y + lineHeight / 2), QPointF(x + 18, y + lineHeight / 2));
            painter.setPen(text);
            QString name = recording.units[u].name;
            if (recording.peaks)
                name += QCoreApplication::translate("Chart", "  (dashed: max, min)");
            labels.draw(x + 22, y + metrics.ascent(), name);
            x += 22 + labels.advance(name) + 16;
        }
    }
    painter.restore();
    return layout;
}
