#pragma once

#include <QElapsedTimer>
#include <QMainWindow>

class QAction;
class QComboBox;
class QLabel;
class QTimer;
class PlotWidget;
class RecordingSource;
class StatusLabel;

// The window: the chart, a tool bar (follow or pause, time window, value
// range, exports) and the status line with the statistics of the visible
// range.
class PlotWindow : public QMainWindow
{
    Q_OBJECT
public:
    PlotWindow(RecordingSource &source, const QString &name, qint64 window,
               QWidget *parent = nullptr);

    PlotWidget *chart() const { return m_chart; }
    // The status line's texts, for the tests.
    QString statisticsText() const;
    QString stateText() const;

private:
    void newRows();
    void updateStatus();
    void exportView();
    void exportCsv();
    void askFixedRange();

    RecordingSource &m_source;
    PlotWidget *m_chart = nullptr;
    QAction *m_follow = nullptr;
    QAction *m_autoY = nullptr;
    QComboBox *m_windows = nullptr;
    StatusLabel *m_statistics = nullptr;
    QLabel *m_state = nullptr;
    // New rows update the status line at most every 500 ms (a row every
    // 200 ms would otherwise lay the status bar out again five times a
    // second for figures nobody reads that fast).
    QTimer *m_statusDue = nullptr;
    QElapsedTimer m_sinceStatus;
    bool m_ended = false;
};
