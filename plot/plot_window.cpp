/*
 * Builds the main window around a PlotWidget: a tool bar whose follow, time-window and Auto Y
 * controls drive the chart, export actions that hand the chart's current view to Exporter, and a
 * status line with per-unit statistics of the visible range plus the follow state and row counts.
 * Rows arrive through RecordingSource signals, which reach the chart and newRows; newRows
 * throttles updateStatus, and the chart's viewChanged calls updateStatus directly. updateStatus
 * reads the view back from the chart and sets the tool bar controls to match it, so the chart
 * holds the state and the controls only mirror it.
 */
#include "plot_window.h"

#include "exporter.h"
#include "plot_widget.h"
#include "recording_source.h"
#include "status_label.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <cmath>

namespace {

// Names a window by the largest unit that divides it evenly, with hours tried before minutes:
// 7'200'000 gives "2 h", 3'600'000 gives "1 h" rather than "60 min", 90'000 is not whole minutes
// and gives "90 s", and 1'500 gives "1.5 s".
QString windowName(qint64 ms)
{
    if (ms == 0)
        return PlotWindow::tr("all");
    if (ms % 3'600'000 == 0)
        return PlotWindow::tr("%1 h").arg(ms / 3'600'000);
    if (ms % 60'000 == 0)
        return PlotWindow::tr("%1 min").arg(ms / 60'000);
    return PlotWindow::tr("%1 s").arg(double(ms) / 1000);
}

QString number(double value)
{
    // Format 'g' with 8 significant digits picks fixed or exponential form, whichever is shorter.
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'g', 8);
}

// The longest a new row waits before the status line shows it; used by newRows and as the timer's
// interval.
constexpr std::chrono::milliseconds StatusInterval{500};

} // namespace

PlotWindow::PlotWindow(RecordingSource &source, const QString &name, qint64 window, QWidget *parent)
    : QMainWindow(parent)
    , m_source(source)
{
    setWindowTitle(QStringLiteral("%1 - kvt3-plot").arg(name));
    m_chart = new PlotWidget(source.recording(), this);
    setCentralWidget(m_chart);

    QToolBar *bar = addToolBar(tr("Chart"));
    bar->setMovable(false);
    m_follow = bar->addAction(tr("Follow"));
    m_follow->setCheckable(true);
    m_follow->setChecked(true);
    m_follow->setToolTip(tr("Follow the newest readings, or pause (Space)"));
    connect(m_follow, &QAction::toggled, m_chart, &PlotWidget::setFollowing);

    m_windows = new QComboBox(bar);
    m_windows->setAccessibleName(tr("Time window"));
    m_windows->setToolTip(tr("Time window (keys 1-5)"));
    // A start window that is not offered goes in just before the last offered entry, so whatever
    // Windows ends with stays at the end.
    QList<qint64> windows = PlotWidget::Windows;
    if (!windows.contains(window))
        windows.insert(windows.size() - 1, window);
    for (const qint64 ms : windows)
        m_windows->addItem(windowName(ms), ms);
    // After the insertion above, indexOf always finds the start window.
    m_windows->setCurrentIndex(int(windows.indexOf(window)));
    bar->addWidget(m_windows);
    // activated fires only on a user's choice, not on setCurrentIndex, so updateStatus can move
    // the box without sending the window back to the chart.
    connect(m_windows, &QComboBox::activated, this,
            [this](int index) { m_chart->setWindow(m_windows->itemData(index).toLongLong()); });
    // Called after the box is filled, so the chart and the box start on the same window.
    m_chart->setWindow(window);

    QAction *home = bar->addAction(tr("Latest"));
    home->setToolTip(tr("Back to the newest readings, following them (Home)"));
    connect(home, &QAction::triggered, m_chart, [this] { m_chart->setFollowing(true); });

    bar->addSeparator();
    m_autoY = bar->addAction(tr("Auto Y"));
    m_autoY->setCheckable(true);
    m_autoY->setChecked(true);
    m_autoY->setToolTip(tr("Value range fitted to the visible readings, or kept fixed (Y)"));
    connect(m_autoY, &QAction::toggled, m_chart, &PlotWidget::setAutoY);
    QAction *fixed = bar->addAction(tr("Y range..."));
    fixed->setToolTip(tr("Set a fixed value range"));
    connect(fixed, &QAction::triggered, this, &PlotWindow::askFixedRange);

    bar->addSeparator();
    QAction *picture = bar->addAction(tr("Export view..."));
    picture->setShortcut(QKeySequence::Save);
    picture->setToolTip(tr("Save the chart as shown, as PNG or SVG (Ctrl+S)"));
    connect(picture, &QAction::triggered, this, &PlotWindow::exportView);
    QAction *table = bar->addAction(tr("Export CSV..."));
    table->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    table->setToolTip(tr("Save the readings of the visible range as CSV (Ctrl+E)"));
    connect(table, &QAction::triggered, this, &PlotWindow::exportCsv);

    m_statistics = new StatusLabel(this);
    m_state = new QLabel(this);
    statusBar()->addWidget(new StatusField(m_statistics, StatusField::Width::Fill, this), 1);
    statusBar()->addPermanentWidget(new StatusField(m_state, StatusField::Width::Fit, this));

    // Slots run in the order they were connected, so on changed the chart takes the new rows
    // before newRows reads its view and rowsSincePause.
    connect(m_chart, &PlotWidget::viewChanged, this, &PlotWindow::updateStatus);
    connect(&source, &RecordingSource::changed, m_chart, &PlotWidget::recordingChanged);
    m_statusDue = new QTimer(this);
    m_statusDue->setSingleShot(true);
    m_statusDue->setInterval(StatusInterval);
    connect(m_statusDue, &QTimer::timeout, this, &PlotWindow::updateStatus);
    connect(&source, &RecordingSource::changed, this, &PlotWindow::newRows);
    connect(&source, &RecordingSource::restarted, m_chart, &PlotWidget::recordingRestarted);
    // Once the input has ended, the state text reads "input ended" in place of following or
    // paused.
    connect(&source, &RecordingSource::inputEnded, this, [this] {
        m_ended = true;
        updateStatus();
    });
    resize(1100, 600);
    // A first status before any row; with no units yet it reads "waiting for readings".
    updateStatus();
    m_chart->setFocus();
}

QString PlotWindow::statisticsText() const
{
    return m_statistics->text();
}

QString PlotWindow::stateText() const
{
    return m_state->text();
}

void PlotWindow::newRows()
{
    // A row shows in the status line at most StatusInterval after it came:
    // at once when the last update is that old, otherwise with a later row
    // that finds it so, or by the timer when none comes. Rows that come
    // steadily then update it as they come, without a wake-up of its own.
    if (!m_sinceStatus.isValid() || m_sinceStatus.elapsed() >= StatusInterval.count())
        updateStatus();
    else if (!m_statusDue->isActive())
        m_statusDue->start();
}

void PlotWindow::updateStatus()
{
    // Stopping the timer and restarting the clock here, whichever caller got here, makes newRows
    // measure from this update, including one made for a view change.
    m_statusDue->stop();
    m_sinceStatus.start();
    const Kvt3Recording::Recording &recording = m_source.recording();
    const ChartView view = m_chart->view();
    QStringList parts;
    for (const Kvt3Recording::Series &series : recording.units) {
        // Each unit's figures cover only the visible time range, not the whole recording.
        const Kvt3Recording::Statistics s = Kvt3Recording::statistics(series, view.from, view.to);
        QString part = tr("readings %1, failed %2").arg(s.readings).arg(s.failed);
        if (s.notNumbers > 0)
            part += tr(", not a number %1").arg(s.notNumbers);
        part += tr(", min %1, max %2, mean %3, std dev %4")
                    .arg(number(s.minimum), number(s.maximum), number(s.mean),
                         number(s.standardDeviation));
        // The unit's name is added only when there is more than one unit to tell apart.
        parts << (recording.units.size() > 1 ? series.name + QStringLiteral(": ") + part : part);
    }
    m_statistics->setText(parts.isEmpty() ? tr("waiting for readings")
                                          : parts.join(QStringLiteral("; ")));

    QString state = m_chart->following() ? tr("following")
                                         : tr("paused, %1 new rows").arg(m_chart->rowsSincePause());
    if (m_ended)
        state = tr("input ended");
    state += tr(" | %1 rows").arg(recording.rows);
    if (recording.malformed > 0)
        state += tr(", %1 malformed skipped").arg(recording.malformed);
    m_state->setText(state);
    {
        // toggled fires only when the mark changes, which here means the chart changed state on
        // its own, for example by a key; the blocker keeps that change from being sent back to
        // setFollowing.
        const QSignalBlocker blocker(m_follow);
        m_follow->setChecked(m_chart->following());
    }
    {
        const QSignalBlocker blocker(m_autoY);
        m_autoY->setChecked(m_chart->autoY());
    }
    // A window not in the box's list gives -1, and the box keeps its current entry.
    const int index = m_windows->findData(m_chart->window());
    if (index >= 0)
        m_windows->setCurrentIndex(index);
}

void PlotWindow::exportView()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export view"), QStringLiteral("chart.png"), tr("Pictures (*.png *.svg)"));
    if (path.isEmpty())
        return;
    QString error;
    // The picture is made at the chart's current pixel size from its current view; an empty path
    // means the dialog was cancelled.
    if (!Exporter::writePicture(path, m_chart->size(), m_source.recording(), m_chart->view(),
                                &error))
        QMessageBox::warning(this, tr("Export view"), error);
}

void PlotWindow::exportCsv()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export CSV"), QStringLiteral("range.csv"), tr("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    // Only the readings inside the visible range are written.
    if (!Exporter::writeCsv(path, m_source.recording(), m_chart->view(), &error))
        QMessageBox::warning(this, tr("Export CSV"), error);
}

void PlotWindow::askFixedRange()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Y range"));
    auto *form = new QFormLayout(&dialog);
    const ChartView view = m_chart->view();
    auto *low = new QDoubleSpinBox(&dialog);
    auto *high = new QDoubleSpinBox(&dialog);
    for (QDoubleSpinBox *box : {low, high}) {
        // The boxes clamp to plus or minus 1e9 with 3 decimals, so a fixed range outside that
        // shows clamped.
        box->setRange(-1e9, 1e9);
        box->setDecimals(3);
    }
    // An automatic range has no fixed bounds to start from, so 0 to 100 is offered instead.
    low->setValue(view.autoY ? 0 : view.yLow);
    high->setValue(view.autoY ? 100 : view.yHigh);
    form->addRow(tr("Lowest"), low);
    form->addRow(tr("Highest"), high);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // An empty or inverted range is dropped without a message, as Cancel is.
    if (dialog.exec() == QDialog::Accepted && high->value() > low->value())
        m_chart->setFixedY(low->value(), high->value());
}
