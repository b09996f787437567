/*
 * An interactive trend chart over a recording it holds by reference. The view either follows, with
 * its right edge at the recording's last time and a width of m_window (or the whole recording), or
 * stays paused at a stored m_from and m_to; view() resolves the two. Keys, the wheel and drags
 * reach the view through showRange or the setters, which repaint and emit viewChanged. Each paint
 * refreshes the series index, draws through paintChart, and keeps the returned layout; later
 * events use it to turn pixels back into times. A range band and a pointer readout are then drawn
 * over the chart, and recordingChanged limits how often new rows repaint while following.
 */
#include "plot_widget.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

// How long each paint takes, for the bench:
// QT_LOGGING_RULES="kvt3.plot.timing.debug=true".
Q_LOGGING_CATEGORY(timing, "kvt3.plot.timing", QtWarningMsg)

namespace {

constexpr int MinimumDrag = 4; // pixels before a press becomes a drag
constexpr qint64 MinimumSpan = 50; // ms
// A followed row shows within 250 ms of being written: the redraw it waits
// for comes at most this long after the one before it. Rows that come less
// often (a recording at 200 ms or slower) each redraw at once, in the wake-up
// that reads them: a timer's wake-up of its own costs about what a redraw
// costs.
constexpr std::chrono::milliseconds RowPaintInterval{150};

// NaN shows as "-"; other values get up to 8 significant digits.
QString number(double value)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'g', 8);
}

} // namespace

// The time windows of keys 1 to 5; 0 is the whole recording.
const QList<qint64> PlotWidget::Windows{10'000, 60'000, 600'000, 3'600'000, 0};

PlotWidget::PlotWidget(const Kvt3Recording::Recording &recording, QWidget *parent)
    : QWidget(parent)
    , m_recording(recording)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(320, 200);
    // Qt does not erase the background before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(tr("Trend chart"));
    // A single-shot timer for a repaint that new rows have put off; a precise timer keeps the wait
    // close to what was asked.
    m_paintDue.setSingleShot(true);
    m_paintDue.setTimerType(Qt::PreciseTimer);
    // qOverload picks update() without arguments.
    connect(&m_paintDue, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void PlotWidget::setWindow(qint64 ms)
{
    m_window = ms;
    if (!m_following) {
        // Keep the right edge where it is.
        const qint64 to = m_to;
        // While paused the right edge stays and only the left edge moves; while following, view()
        // reads m_window directly.
        m_from = ms > 0 ? to - ms : m_recording.firstTime();
    }
    update();
    emit viewChanged();
}

void PlotWidget::setFollowing(bool follow)
{
    if (follow == m_following)
        return;
    // The view has to be frozen while m_following is still true, because view() reads it.
    if (!follow)
        paused();
    m_following = follow;
    update();
    emit viewChanged();
}

void PlotWidget::paused()
{
    const ChartView now = view();
    m_from = now.from;
    m_to = now.to;
    // The row count at the pause, from which rowsSincePause counts.
    m_rowsAtPause = m_recording.rows;
}

qint64 PlotWidget::rowsSincePause() const
{
    return m_following ? 0 : m_recording.rows - m_rowsAtPause;
}

void PlotWidget::setAutoY(bool automatic)
{
    // Switching from automatic to fixed keeps the range that was last drawn, so the value axis
    // does not jump; when it is already fixed, the stored range stays.
    if (!automatic && m_autoY) {
        m_yLow = m_layout.yLow;
        m_yHigh = m_layout.yHigh;
    }
    m_autoY = automatic;
    update();
    emit viewChanged();
}

void PlotWidget::setFixedY(double low, double high)
{
    m_autoY = false;
    // The two values may come in either order.
    m_yLow = std::min(low, high);
    m_yHigh = std::max(low, high);
    update();
    emit viewChanged();
}

ChartView PlotWidget::view() const
{
    ChartView v;
    if (m_following) {
        v.to = m_recording.lastTime();
        v.from = m_window > 0 ? v.to - m_window : m_recording.firstTime();
    } else {
        v.from = m_from;
        v.to = m_to;
    }
    // Any view is at least 50 ms wide: a recording with a single time, where from equals to, gets
    // to = from + 50.
    if (v.to - v.from < MinimumSpan)
        v.to = v.from + MinimumSpan;
    v.autoY = m_autoY;
    v.yLow = m_yLow;
    v.yHigh = m_yHigh;
    return v;
}

void PlotWidget::showRange(qint64 from, qint64 to)
{
    // Following is frozen first, so the row count at the pause is taken.
    if (m_following)
        paused();
    m_following = false;
    m_from = std::min(from, to);
    // showRange(1000, 1010) shows 1000 to 1050.
    m_to = std::max({from, to, m_from + MinimumSpan});
    update();
    emit viewChanged();
}

void PlotWidget::zoom(double factor, qint64 around)
{
    const ChartView now = view();
    // The time `around` keeps its place on the screen while the span scales by `factor`: for 0 to
    // 10000 around 2000 with a factor of 0.5, the new view is 1000 to 6000.
    const double from = double(around) - double(around - now.from) * factor;
    const double to = double(around) + double(now.to - around) * factor;
    showRange(qint64(std::llround(from)), qint64(std::llround(to)));
}

void PlotWidget::pan(qint64 ms)
{
    const ChartView now = view();
    // Going through showRange, a pan also stops following.
    showRange(now.from + ms, now.to + ms);
}

void PlotWidget::recordingChanged()
{
    // While paused new rows change nothing that is shown. While following,
    // rows that come faster than RowPaintInterval share a redraw; a row
    // waits at most that long.
    if (!m_following)
        return;
    // Before the first paint a repaint counts as due at once.
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : RowPaintInterval.count();
    // With the last paint 100 ms ago the timer waits 50 ms; a timer already running is left as it
    // is, so rows that come in the meantime share its repaint.
    if (since >= RowPaintInterval.count())
        update();
    else if (!m_paintDue.isActive())
        m_paintDue.start(RowPaintInterval - std::chrono::milliseconds(since));
}

// After a restart the rows are counted from zero again.
void PlotWidget::recordingRestarted()
{
    m_rowsAtPause = 0;
    update();
    emit viewChanged();
}

void PlotWidget::paintEvent(QPaintEvent *)
{
    QElapsedTimer clock;
    clock.start();
    // The time since a paint is measured from the start of that paint.
    m_sincePaint.start();
    QPainter painter(this);
    // The index is brought up to date before drawing, since decimate uses it only when it is up to
    // date with the series.
    m_index.update(m_recording);
    // The layout is kept: the wheel, the drags and the readout map pixels to times with
    // m_layout.time and test m_layout.plot.
    m_layout = paintChart(painter, rect(), m_recording, view(), &m_index);
    const QRectF &plot = m_layout.plot;
    // The band is clamped to the plot area and normalized, so a drag to the left draws it too.
    if (m_drag == Drag::Range) {
        const QRectF band(
            QPointF(std::clamp(double(m_dragStart.x()), plot.left(), plot.right()), plot.top()),
            QPointF(std::clamp(double(m_dragNow.x()), plot.left(), plot.right()), plot.bottom()));
        painter.fillRect(band.normalized(), QColor(0x30, 0x80, 0xff, 0x40));
    }
    // The pointer line and readout show only inside the plot and when no drag is under way.
    if (m_pointer && plot.contains(*m_pointer) && m_drag == Drag::None) {
        painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 0, Qt::DotLine));
        painter.drawLine(QPointF(m_pointer->x(), plot.top()),
                         QPointF(m_pointer->x(), plot.bottom()));
        const QString text = readout(m_layout.time.time(m_pointer->x()));
        const QRectF box = painter.fontMetrics()
                               .boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft, text)
                               .adjusted(-6, -4, 6, 4);
        QPointF at(m_pointer->x() + 12, plot.top() + 8);
        // A box that would run past the plot's right edge moves to the left of the pointer.
        if (at.x() + box.width() > plot.right())
            at.setX(m_pointer->x() - 12 - box.width());
        const QRectF placed = box.translated(at - box.topLeft());
        painter.fillRect(placed, QColor(255, 255, 230, 235));
        painter.setPen(QColor(0x90, 0x90, 0x90));
        painter.drawRect(placed);
        painter.setPen(Qt::black);
        painter.drawText(placed.adjusted(6, 4, -6, -4), Qt::AlignLeft, text);
    }
    painter.end();
    // The view is taken again only for the timing message.
    const ChartView shownView = view();
    qCDebug(timing, "painted %lld readings in %.3f ms, span %lld ms", qlonglong(m_recording.rows),
            double(clock.nsecsElapsed()) / 1e6, qlonglong(shownView.to - shownView.from));
}

QString PlotWidget::readout(qint64 time) const
{
    using Kvt3Recording::Kind;
    QStringList lines;
    lines << QDateTime::fromMSecsSinceEpoch(time, m_recording.utc ? Qt::UTC : Qt::LocalTime)
                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    for (const Kvt3Recording::Series &series : m_recording.units) {
        if (series.size() == 0)
            continue;
        // The reading nearest to the pointer.
        qsizetype i = series.lowerBound(time);
        // Past the last reading the last one is used; otherwise the earlier neighbour wins only
        // when it is strictly nearer. With readings at 1000 and 2000, time 1400 picks 1000 and
        // time 1500 picks 2000.
        if (i == series.size())
            i = series.size() - 1;
        else if (i > 0 && time - series.times[size_t(i - 1)] < series.times[size_t(i)] - time)
            i = i - 1;
        const size_t at = size_t(i);
        QString line = series.name + QStringLiteral(": ");
        switch (series.kinds[at]) {
        case Kind::Gap:
            line += tr("no reading");
            break;
        case Kind::NotNumber:
            line += tr("not a number");
            break;
        case Kind::Number:
            line += number(series.values[at]);
            break;
        }
        // Maximum and minimum show only for a recording with peaks and a reading that is not a
        // gap.
        if (!series.maxima.empty() && series.kinds[at] != Kind::Gap)
            line
                += tr("  max %1  min %2").arg(number(series.maxima[at]), number(series.minima[at]));
        line += tr("  at %1").arg(QDateTime::fromMSecsSinceEpoch(
                                      series.times[at], m_recording.utc ? Qt::UTC : Qt::LocalTime)
                                      .toString(QStringLiteral("HH:mm:ss.zzz")));
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

void PlotWidget::wheelEvent(QWheelEvent *event)
{
    // One wheel notch is 120; the integer division drops smaller deltas, so a delta of 60 does
    // nothing.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    const double x = std::clamp(event->position().x(), m_layout.plot.left(), m_layout.plot.right());
    // One notch up makes the span 0.8 times as wide and one down 1.25 times, around the time under
    // the pointer, clamped to the plot.
    zoom(std::pow(0.8, steps), m_layout.time.time(x));
    event->accept();
}

void PlotWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    // The right button, or Shift with the left, selects a range; the left button alone pans.
    const bool range
        = event->button() == Qt::RightButton || (event->modifiers() & Qt::ShiftModifier);
    m_drag = range ? Drag::Range : Drag::Pan;
    m_dragStart = m_dragNow = event->position().toPoint();
    // The view at the press is kept, so each pan step is measured from the press rather than added
    // to the last one.
    m_dragView = view();
}

void PlotWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_pointer = event->position().toPoint();
    if (m_drag == Drag::Pan && std::abs(m_pointer->x() - m_dragStart.x()) >= MinimumDrag) {
        // Pixels turn into milliseconds at the scale of the last paint; dragging to the right
        // gives a negative shift, which moves the view to earlier times.
        const qint64 shift
            = qint64(double(m_dragStart.x() - m_pointer->x()) / m_layout.time.pixelsPerMs());
        showRange(m_dragView.from + shift, m_dragView.to + shift);
    }
    // The band's end follows every move, and every move repaints, so the pointer line and readout
    // follow the mouse.
    m_dragNow = *m_pointer;
    update();
}

void PlotWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // The drag ends before showRange, so the repaint shows no band.
    const Drag drag = m_drag;
    m_drag = Drag::None;
    const int x = event->position().toPoint().x();
    // A range drag of under 4 pixels does nothing, so a right click leaves the view alone.
    if (drag == Drag::Range && std::abs(x - m_dragStart.x()) >= MinimumDrag)
        showRange(m_layout.time.time(m_dragStart.x()), m_layout.time.time(x));
    update();
}

void PlotWidget::leaveEvent(QEvent *)
{
    m_pointer.reset();
    update();
}

void PlotWidget::keyPressEvent(QKeyEvent *event)
{
    const ChartView now = view();
    const qint64 span = now.to - now.from;
    switch (event->key()) {
    case Qt::Key_Space:
        setFollowing(!m_following);
        break;
    case Qt::Key_Home:
        setFollowing(true);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // + and = halve the span and - doubles it, around the middle of the view.
        zoom(0.5, now.from + span / 2);
        break;
    case Qt::Key_Minus:
        zoom(2, now.from + span / 2);
        break;
    case Qt::Key_Left:
        // Left and Right shift the view by a quarter of its span.
        pan(-span / 4);
        break;
    case Qt::Key_Right:
        pan(span / 4);
        break;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
        // Qt's key codes for 1 to 5 are consecutive, so they map to indexes 0 to 4 of Windows.
        setWindow(Windows.at(event->key() - Qt::Key_1));
        break;
    case Qt::Key_Y:
        setAutoY(!m_autoY);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}
