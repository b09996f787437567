#pragma once

#include "chart_painter.h"
#include "recording.h"
#include "series_index.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <optional>

// The chart in the window and what the mouse and keys do with it: follow or
// pause, time windows, zoom (wheel, dragged range), pan (drag), fixed or
// automatic value range, and a readout under the pointer.
class PlotWidget : public QWidget
{
    Q_OBJECT
public:
    // The time windows offered, ms; 0 is the whole recording.
    static const QList<qint64> Windows;

    explicit PlotWidget(const Kvt3Recording::Recording &recording, QWidget *parent = nullptr);

    qint64 window() const { return m_window; }
    void setWindow(qint64 ms);
    bool following() const { return m_following; }
    void setFollowing(bool follow);
    bool autoY() const { return m_autoY; }
    // Fixing keeps the range shown now.
    void setAutoY(bool automatic);
    void setFixedY(double low, double high);
    // Rows that came while paused.
    qint64 rowsSincePause() const;

    // The range shown.
    ChartView view() const;
    // Zooms the time axis by `factor` (< 1 closer) around `around`.
    void zoom(double factor, qint64 around);
    void pan(qint64 ms);
    void showRange(qint64 from, qint64 to);

    // New rows, or a recording read again from its start.
    void recordingChanged();
    void recordingRestarted();

signals:
    // What is shown or how it moves changed: the status line follows.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void paused();
    QString readout(qint64 time) const;

    const Kvt3Recording::Recording &m_recording;
    ChartIndex m_index;
    qint64 m_window = 60'000;
    bool m_following = true;
    qint64 m_from = 0;
    qint64 m_to = 1;
    qint64 m_rowsAtPause = 0;
    bool m_autoY = true;
    double m_yLow = 0;
    double m_yHigh = 1;
    ChartLayout m_layout;
    QElapsedTimer m_sincePaint;
    QTimer m_paintDue;

    enum class Drag { None, Pan, Range };
    Drag m_drag = Drag::None;
    QPoint m_dragStart;
    QPoint m_dragNow;
    ChartView m_dragView;
    std::optional<QPoint> m_pointer;
};
