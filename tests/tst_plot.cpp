// kvt3-plot: every form kvt3ctl writes (made by kvt3ctl against the simulated
// unit), following a file while another process writes it, a file that
// shrinks or is replaced, the statistics of a range, pause, the export and
// bad input. The window runs in process on the offscreen platform; the
// program itself runs as a process for the export and bad input.
#include "chart_painter.h"
#include "decimation.h"
#include "exporter.h"
#include "output_format.h"
#include "plot_widget.h"
#include "plot_window.h"
#include "recording_source.h"
#include "series_index.h"
#include "sim_process.h"
#include "status_label.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

namespace {

constexpr int WaitMs = 30'000;
constexpr int Com = 7;

QString binPath(const char *name)
{
    return QStringLiteral(KVT3_BIN_DIR "/") + QLatin1String(name);
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &args, const QByteArray &input = {},
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(WaitMs))
        return {};
    process.write(input);
    process.closeWriteChannel();
    Run result;
    if (!process.waitForFinished(WaitMs)) {
        process.kill();
        process.waitForFinished(WaitMs);
        result.err = "did not finish in time";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// kvt3ctl's record against the simulated unit, as a recording is made that
// must not stop: with --reconnect. On a busy machine (a virtual one whose
// processor the host takes away for a while) a reply can come later than
// the 50 ms the program gives it without any fault; then the reading is a
// gap line, as it is in the field, and the recording goes on. kvt3ctl
// says so on stderr, once per failed reading.
const QByteArray FailedReading = "; reconnecting once a second";

QStringList recordArgs(const QStringList &options)
{
    return QStringList{"--port", QStringLiteral("COM%1").arg(Com), "record", "--reconnect"}
    + options;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes,
               QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray csvRow(qint64 ms, const QByteArray &value)
{
    return Kvt3Output::timestamp(QDateTime::fromMSecsSinceEpoch(ms)).toLatin1() + ',' + value
        + '\n';
}

constexpr qint64 Start = 1'797'494'400'000;

} // namespace

class TestPlot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void formsMadeByKvt3ctl_data();
    void formsMadeByKvt3ctl();
    void followsAFileAnotherProcessWrites();
    void followsStdin();
    void lineBeingWrittenWaits();
    void shrunkOrReplacedFileIsReadAgain_data();
    void shrunkOrReplacedFileIsReadAgain();
    void statisticsOfTheVisibleRange();
    void pauseCountsNewRows();
    void statusLabelLooksSelectable();
    void windowsZoomAndPan();
    void decimationKeepsTheExtremes();
    void indexedDecimationIsTheSame_data();
    void indexedDecimationIsTheSame();
    void gapsAndNotNumbers();
    void exportedLineLiesWhereTheValuesSay_data();
    void exportedLineLiesWhereTheValuesSay();
    void exportCsvInKvt3ctlFormat();
    void badInput_data();
    void badInput();

private:
    QString path(const QString &name) const { return m_files->filePath(name); }

    QTemporaryDir m_config;
    QString m_linkDir;
    std::unique_ptr<QTemporaryDir> m_files;
    SimProcess m_sim;
};

void TestPlot::initTestCase()
{
    QVERIFY(m_config.isValid());
    QVERIFY2(QFile::exists(binPath("kvt3-plot")), "kvt3-plot is not built");
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    m_linkDir = m_config.path() + QStringLiteral("/KVT3_Demo/ports");
    QVERIFY(QDir().mkpath(m_linkDir));
    QVERIFY2(m_sim.start({.com = Com, .linkDir = m_linkDir}), qPrintable(m_sim.errorString()));
}

void TestPlot::init()
{
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void TestPlot::formsMadeByKvt3ctl_data()
{
    QTest::addColumn<QStringList>("options"); // of kvt3ctl record
    QTest::addColumn<QString>("tail"); // what is added after kvt3ctl's rows
    for (const char *format : {"csv", "jsonl", "influx"}) {
        for (const QStringList &options :
             {QStringList{}, QStringList{"--peak"}, QStringList{"--bom"},
              QStringList{"--peak", "--bom"}, QStringList{"--utc"}}) {
            // kvt3ctl refuses a byte-order mark before line protocol.
            if (qstrcmp(format, "influx") == 0 && options.contains("--bom"))
                continue;
            QTest::addRow("%s %s", format, qPrintable(options.join(' ')))
                << (QStringList{"--format", format} + options) << "";
        }
        for (const char *tail : {"gap line", "noise value", "line being written", "malformed"})
            QTest::addRow("%s --peak, %s", format, tail)
                << QStringList{"--format", format, "--peak"} << tail;
    }
}

void TestPlot::formsMadeByKvt3ctl()
{
    QFETCH(QStringList, options);
    QFETCH(QString, tail);
    const QString file = path("run.rec");
    const Run made
        = run(binPath("kvt3ctl"),
              recordArgs(QStringList{"--count", "4", "--period-ms", "50", "-o", file} + options));
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const int failed = int(made.err.count(FailedReading));
    const bool jsonl = options.contains("jsonl");
    const bool influx = options.contains("influx");
    const bool peak = options.contains("--peak");
    const Kvt3Output::Format format = jsonl ? Kvt3Output::Format::Jsonl
        : influx                            ? Kvt3Output::Format::Influx
                                            : Kvt3Output::Format::Csv;
    // A line as kvt3ctl writes it; in line protocol with the port's tag.
    auto lineOf = [&](const Kvt3Output::Row &row) {
        return influx ? Kvt3Output::influxLine(QStringLiteral("COM%1").arg(Com), peak, row)
                      : Kvt3Output::line(format, peak, row);
    };
    Kvt3Output::Row row;
    row.time = QDateTime::currentDateTime().addSecs(1);
    int extraRows = 0;
    int malformed = 0;
    QByteArray kinds;
    if (tail == "gap line") {
        row.error = QStringLiteral("no reply in time");
        writeFile(file, lineOf(row), QIODevice::Append);
        extraRows = 1;
        kinds += 'g';
    } else if (tail == "noise value") {
        row.texts = QStringList{QStringLiteral("+0\x7f"
                                               "12ﾃ"),
                                QStringLiteral("+0001.00"), QStringLiteral("1e5")};
        writeFile(file, lineOf(row), QIODevice::Append);
        extraRows = 1;
        kinds += 'x';
    } else if (tail == "line being written") {
        row.texts = QStringList{"+0001.00", "+0002.00", "+0000.00"};
        writeFile(file, lineOf(row).chopped(7), QIODevice::Append);
        malformed = 1; // the input ends inside it
    } else if (tail == "malformed") {
        writeFile(file,
                  jsonl        ? "{\"time\":\"yesterday\"}\n"
                      : influx ? "kvt3,port=COM7 value=1\n"
                               : "1,2,3,4,5\n",
                  QIODevice::Append);
        malformed = 1;
    }
    const QByteArray bytes = readFile(file);
    QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), options.contains("--bom"));

    // Read back as the program reads it, in one piece and a byte at a time.
    for (const qsizetype piece : {bytes.size(), qsizetype(1)}) {
        RecordingReader reader;
        for (qsizetype i = 0; i < bytes.size(); i += piece)
            reader.feed(QByteArrayView(bytes).sliced(i, std::min(piece, bytes.size() - i)));
        reader.finish();
        QCOMPARE(reader.status(), RecordingReader::Status::Reading);
        const Kvt3Recording::Recording &recording = reader.recording();
        QCOMPARE(recording.format, format);
        QCOMPARE(recording.peaks, peak);
        // Shown in UTC when written in UTC; the line protocol's times have no zone.
        QCOMPARE(recording.utc, options.contains("--utc") && !influx);
        QCOMPARE(recording.rows, 4 + extraRows);
        QCOMPARE(recording.malformed, malformed);
        QCOMPARE(recording.units.size(), size_t(1));
        const Kvt3Recording::Series &series = recording.units.front();
        QByteArray got;
        for (const Kvt3Recording::Kind kind : series.kinds)
            got += kind == Kvt3Recording::Kind::Number ? 'n'
                : kind == Kvt3Recording::Kind::Gap     ? 'g'
                                                       : 'x';
        // kvt3ctl's four lines: readings, and a gap line for each reading it
        // reported failed; then what was added.
        QCOMPARE(got.size(), 4 + kinds.size());
        QCOMPARE(got.mid(4), kinds);
        QCOMPARE(got.left(4).count('g'), failed);
        QCOMPARE(got.left(4).count('n'), 4 - failed);
        // The simulated unit's values lie within its display range.
        for (qsizetype i = 0; i < 4; ++i) {
            if (got.at(i) == 'n')
                QVERIFY(std::abs(series.values[size_t(i)]) < 10'000);
        }
        QVERIFY(series.times[3] - series.times[0] >= 3 * 50 - 5);
    }
    // The program draws it.
    const QString picture = path("run.png");
    const Run plotted = run(binPath("kvt3-plot"), {"--export", picture, file});
    QVERIFY2(plotted.exitCode == 0, plotted.err.constData());
    QCOMPARE(QImage(picture).size(), QSize(1200, 600));
}

void TestPlot::followsAFileAnotherProcessWrites()
{
    const QString file = path("live.csv");
    QProcess recorder;
    recorder.start(binPath("kvt3ctl"), recordArgs({"--period-ms", "50", "-o", file}));
    QVERIFY(recorder.waitForStarted(WaitMs));
    QVERIFY(QTest::qWaitFor(
        [&] { return QFile::exists(file) || recorder.state() == QProcess::NotRunning; }, WaitMs));
    QVERIFY2(recorder.state() == QProcess::Running, recorder.readAllStandardError().constData());
    RecordingSource source;
    QVERIFY2(source.open(file), qPrintable(source.errorString()));
    QVERIFY(QTest::qWaitFor(
        [&] { return source.recording().rows >= 20 || recorder.state() == QProcess::NotRunning; },
        WaitMs));
    QVERIFY2(recorder.state() == QProcess::Running, recorder.readAllStandardError().constData());
    ::kill(pid_t(recorder.processId()), SIGINT);
    QVERIFY(recorder.waitForFinished(WaitMs));
    QCOMPARE(recorder.exitCode(), 0);
    // Every row the recorder wrote arrives, none twice.
    RecordingReader all;
    all.feed(readFile(file));
    QVERIFY(
        QTest::qWaitFor([&] { return source.recording().rows == all.recording().rows; }, WaitMs));
    QCOMPARE(source.recording().units.front().times, all.recording().units.front().times);
    QCOMPARE(source.recording().malformed, 0);
}

void TestPlot::followsStdin()
{
    // The recorder's stdout into the program, as `kvt3ctl record | kvt3-plot`,
    // with the export reading to the end of its input.
    const QString picture = path("stdin.png");
    QProcess recorder;
    QProcess plot;
    recorder.setStandardOutputProcess(&plot);
    plot.start(binPath("kvt3-plot"), {"--export", picture, "--size", "640x300", "-"});
    recorder.start(binPath("kvt3ctl"), recordArgs({"--count", "5", "--period-ms", "50"}));
    QVERIFY(recorder.waitForFinished(WaitMs));
    QVERIFY(plot.waitForFinished(WaitMs));
    QVERIFY2(recorder.exitCode() == 0, recorder.readAllStandardError().constData());
    QVERIFY2(plot.exitCode() == 0, plot.readAllStandardError().constData());
    QCOMPARE(QImage(picture).size(), QSize(640, 300));
}

void TestPlot::lineBeingWrittenWaits()
{
    const QString file = path("growing.csv");
    QVERIFY(writeFile(file, "time,value\n" + csvRow(Start, "+0001.00")));
    RecordingSource source;
    QVERIFY(source.open(file));
    QCOMPARE(source.recording().rows, 1);
    QSignalSpy changed(&source, &RecordingSource::changed);
    const QByteArray row = csvRow(Start + 200, "+0002.50");
    QVERIFY(writeFile(file, row.left(20), QIODevice::Append));
    // Read, and not told: a piece of a line changes nothing shown, so the
    // chart is not drawn again for it.
    QTRY_COMPARE_WITH_TIMEOUT(source.bytesRead(), QFileInfo(file).size(), WaitMs);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(source.recording().rows, 1);
    QVERIFY(writeFile(file, row.mid(20) + csvRow(Start + 400, "+0003.00"), QIODevice::Append));
    QVERIFY(QTest::qWaitFor([&] { return source.recording().rows == 3; }, WaitMs));
    QVERIFY(changed.size() >= 1);
    QCOMPARE(source.recording().units.front().values[1], 2.5);
    QCOMPARE(source.recording().malformed, 0);
}

void TestPlot::shrunkOrReplacedFileIsReadAgain_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("truncated and written again") << false;
    QTest::newRow("replaced by rename") << true;
}

void TestPlot::shrunkOrReplacedFileIsReadAgain()
{
    QFETCH(bool, replace);
    const QString file = path("run.csv");
    QByteArray first = "time,value\n";
    for (int i = 0; i < 5; ++i)
        first += csvRow(Start + i * 200, "+0001.00");
    QVERIFY(writeFile(file, first));
    RecordingSource source;
    QSignalSpy restarted(&source, &RecordingSource::restarted);
    QVERIFY(source.open(file));
    QCOMPARE(source.recording().rows, 5);
    const QByteArray second
        = "time,value\n" + csvRow(Start + 10'000, "+0007.00") + csvRow(Start + 10'200, "+0008.00");
    if (replace) {
        const QString fresh = path("fresh.csv");
        QVERIFY(writeFile(fresh, second));
        QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(file).constData())
                == 0);
    } else {
        QVERIFY(writeFile(file, second, QIODevice::WriteOnly | QIODevice::Truncate));
    }
    QVERIFY(restarted.wait(WaitMs) || restarted.size() > 0);
    QVERIFY(QTest::qWaitFor([&] { return source.recording().rows == 2; }, WaitMs));
    QCOMPARE(source.recording().units.front().values, (std::vector<double>{7, 8}));
    // And it is still followed.
    QVERIFY(writeFile(file, csvRow(Start + 10'400, "+0009.00"), QIODevice::Append));
    QVERIFY(QTest::qWaitFor([&] { return source.recording().rows == 3; }, WaitMs));
}

void TestPlot::statisticsOfTheVisibleRange()
{
    // In view: 2, 4, 4, 4, 5, 5, 7, 9 (mean 5, std dev sqrt(32 / 7)), two gap
    // lines and one reading that is not a number; outside it 100, -50, -60.
    QByteArray bytes = "time,value\n";
    const QList<QByteArray> texts{"+0100.00", "2", "4", "",  "4", "4",   "x",
                                  "5",        "5", "7", "9", "",  "-50", "-60"};
    for (int i = 0; i < texts.size(); ++i)
        bytes += csvRow(Start + i * 200, texts.at(i));
    const QString file = path("known.csv");
    QVERIFY(writeFile(file, bytes));
    RecordingSource source;
    QVERIFY(source.open(file));
    PlotWindow window(source, "known.csv", 0);
    window.chart()->showRange(Start + 100, Start + 11 * 200 + 100);
    QCOMPARE(
        window.statisticsText(),
        QStringLiteral("readings 9, failed 2, not a number 1, min 2, max 9, mean 5, std dev %1")
            .arg(QString::number(std::sqrt(32.0 / 7.0), 'g', 8)));
}

void TestPlot::pauseCountsNewRows()
{
    const QString file = path("paused.csv");
    QVERIFY(writeFile(file, "time,value\n" + csvRow(Start, "1") + csvRow(Start + 200, "2")));
    RecordingSource source;
    QVERIFY(source.open(file));
    PlotWindow window(source, "paused.csv", 10'000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.chart()->following());
    QTest::keyClick(window.chart(), Qt::Key_Space);
    QVERIFY(!window.chart()->following());
    const ChartView before = window.chart()->view();
    QVERIFY(writeFile(
        file, csvRow(Start + 400, "3") + csvRow(Start + 600, "4") + csvRow(Start + 800, "5"),
        QIODevice::Append));
    QVERIFY(QTest::qWaitFor([&] { return source.recording().rows == 5; }, WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(window.stateText(), QStringLiteral("paused, 3 new rows | 5 rows"),
                              WaitMs);
    QCOMPARE(window.chart()->view().to, before.to); // the view stayed
    QTest::keyClick(window.chart(), Qt::Key_Space);
    QVERIFY(window.chart()->following());
    QCOMPARE(window.chart()->view().to, Start + 800);
    QCOMPARE(window.stateText(), QStringLiteral("following | 5 rows"));
}

void TestPlot::statusLabelLooksSelectable()
{
    // The statistics' label draws the pixels of a selectable label at every
    // height, and is selectable while the pointer is on it.
    for (const QString &text :
         {QStringLiteral("readings 134, failed 0, min 12.46, max 17.34, mean 15.808806"),
          QStringLiteral("\u8aad\u307f\u53d6\u308a 134\u3001\u5931\u6557 0")}) {
        for (int height = 10; height <= 30; ++height) {
            StatusLabel status;
            QLabel selectable;
            selectable.setTextInteractionFlags(Qt::TextSelectableByMouse);
            for (QLabel *label : {static_cast<QLabel *>(&status), &selectable}) {
                label->setText(text);
                label->resize(600, height);
            }
            QCOMPARE(status.grab().toImage(), selectable.grab().toImage());
        }
    }
    StatusLabel status;
    status.setText(QStringLiteral("readings 1"));
    QCOMPARE(status.textInteractionFlags(), Qt::NoTextInteraction);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&status, &enter);
    QCOMPARE(status.textInteractionFlags(), Qt::TextSelectableByMouse);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&status, &leave);
    QCOMPARE(status.textInteractionFlags(), Qt::NoTextInteraction);
}

void TestPlot::windowsZoomAndPan()
{
    QByteArray bytes = "time,value\n";
    for (int i = 0; i < 3000; ++i)
        bytes += csvRow(Start + i * 1000, QByteArray::number(i % 7));
    const QString file = path("hour.csv");
    QVERIFY(writeFile(file, bytes));
    RecordingSource source;
    QVERIFY(source.open(file));
    PlotWindow window(source, "hour.csv", 60'000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PlotWidget *chart = window.chart();
    const qint64 last = Start + 2999 * 1000;
    QCOMPARE(chart->view().to - chart->view().from, 60'000);
    const QList<std::pair<Qt::Key, qint64>> keys{
        {Qt::Key_1, 10'000}, {Qt::Key_3, 600'000}, {Qt::Key_4, 3'600'000}, {Qt::Key_2, 60'000}};
    for (const auto &[key, span] : keys) {
        QTest::keyClick(chart, key);
        QCOMPARE(chart->view().to, last);
        QCOMPARE(chart->view().to - chart->view().from, span);
    }
    QTest::keyClick(chart, Qt::Key_5);
    QCOMPARE(chart->view().from, Start);

    // The wheel zooms around the pointer and stops following.
    QTest::keyClick(chart, Qt::Key_2);
    const QPoint middle = chart->rect().center();
    QWheelEvent wheel(middle, chart->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(chart, &wheel);
    QVERIFY(!chart->following());
    QVERIFY(std::abs((chart->view().to - chart->view().from) - 48'000) < 10);

    // Dragging pans: to the right shows earlier times.
    const ChartView before = chart->view();
    QTest::mousePress(chart, Qt::LeftButton, {}, middle);
    QTest::mouseMove(chart, middle + QPoint(100, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, middle + QPoint(100, 0));
    QVERIFY(chart->view().to < before.to);
    QCOMPARE(chart->view().to - chart->view().from, before.to - before.from);

    // A dragged range with the right button becomes the view.
    QTest::mousePress(chart, Qt::RightButton, {}, middle - QPoint(50, 0));
    QTest::mouseMove(chart, middle + QPoint(50, 0));
    QTest::mouseRelease(chart, Qt::RightButton, {}, middle + QPoint(50, 0));
    QVERIFY(chart->view().to - chart->view().from < before.to - before.from);

    // The value range kept fixed, then automatic again.
    QTest::keyClick(chart, Qt::Key_Y);
    QVERIFY(!chart->autoY());
    QTest::keyClick(chart, Qt::Key_Y);
    QVERIFY(chart->autoY());

    QTest::keyClick(chart, Qt::Key_Home);
    QVERIFY(chart->following());
    QCOMPARE(chart->view().to, last);
}

void TestPlot::decimationKeepsTheExtremes()
{
    // 100,000 readings into 200 columns: each spike still shows.
    Kvt3Recording::Series series;
    for (int i = 0; i < 100'000; ++i) {
        series.times.push_back(Start + i * 10);
        series.kinds.push_back(Kvt3Recording::Kind::Number);
        series.values.push_back(i == 31'337 ? 50.0 : i == 77'777 ? -40.0 : std::sin(i / 500.0));
    }
    const TimeScale scale{Start, Start + 999'990, 0, 200};
    const DecimatedSeries decimated = decimate(series, scale, 1000);
    QCOMPARE(decimated.value.pieces.size(), size_t(1));
    const std::vector<QPointF> &points = decimated.value.pieces.front();
    QVERIFY2(points.size() <= 4 * 201, qPrintable(QString::number(points.size())));
    QCOMPARE(decimated.value.high, 50.0);
    QCOMPARE(decimated.value.low, -40.0);
    const auto spike
        = std::find_if(points.begin(), points.end(), [](const QPointF &p) { return p.y() == 50; });
    QVERIFY(spike != points.end());
    QVERIFY(std::abs(spike->x() - scale.x(Start + 313'370)) < 0.01);
    QVERIFY(decimated.gaps.empty());
}

void TestPlot::indexedDecimationIsTheSame_data()
{
    // The range shown, as a share of the readings: from the whole series into
    // 1,000 columns (hundreds of readings each) to a few readings per column.
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("width");
    QTest::newRow("all, 1000 columns") << 0.0 << 1.0 << 1000.0;
    QTest::newRow("all, 7 columns") << 0.0 << 1.0 << 7.0;
    QTest::newRow("a tenth, odd edges") << 0.3131 << 0.4133 << 999.5;
    QTest::newRow("a hundredth") << 0.5 << 0.51 << 640.0;
    QTest::newRow("a few readings per column") << 0.9 << 0.9011 << 1200.0;
    QTest::newRow("past the end") << 0.95 << 1.2 << 800.0;
}

// The index is a shortcut, never a change of what is drawn: the same points,
// pieces, gaps and marks with it as without it, also when it was kept up to
// date while the readings came in pieces.
void TestPlot::indexedDecimationIsTheSame()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, width);
    using Kvt3Recording::Kind;
    constexpr int Count = 200'003;
    Kvt3Recording::Series series;
    SeriesIndex index;
    qint64 time = Start;
    double high = -1e9;
    double low = 1e9;
    for (int i = 0; i < Count; ++i) {
        // Mostly 200 ms apart; now and then a jump, a gap line, a reading
        // that is not a number, a missing peak; runs of equal values.
        time += i % 40'009 == 40'008 ? 5'000 : 200;
        const Kind kind = i % 30'011 == 30'010 ? Kind::Gap
            : i % 25'013 == 25'012             ? Kind::NotNumber
                                               : Kind::Number;
        const double value = kind != Kind::Number ? Kvt3Recording::NoNumber
            : i % 5'000 < 300                     ? 7.0
                              : std::sin(i / 997.0) * 10 + (i * 7919 % 101) / 50.0;
        if (kind == Kind::Number) {
            high = std::max(high, value);
            low = std::min(low, value);
        }
        series.times.push_back(time);
        series.kinds.push_back(kind);
        series.values.push_back(value);
        series.maxima.push_back(i % 60'017 == 60'016 ? Kvt3Recording::NoNumber : high);
        series.minima.push_back(low);
        if (i % 65'537 == 1'000)
            index.update(series);
    }
    index.update(series);
    const qint64 first = series.times.front();
    const qint64 span = series.times.back() - first;
    const TimeScale scale{first + qint64(from * double(span)), first + qint64(to * double(span)),
                          30, width};
    const DecimatedSeries plain = decimate(series, scale, 400);
    const DecimatedSeries quick = decimate(series, scale, 400, &index);
    QVERIFY(!plain.value.pieces.empty());
    for (const auto &[a, b] :
         {std::pair{&plain.value, &quick.value}, std::pair{&plain.maximum, &quick.maximum},
          std::pair{&plain.minimum, &quick.minimum}}) {
        QCOMPARE(b->pieces.size(), a->pieces.size());
        for (size_t p = 0; p < a->pieces.size(); ++p)
            QCOMPARE(b->pieces[p], a->pieces[p]);
        QCOMPARE(b->low, a->low);
        QCOMPARE(b->high, a->high);
    }
    QCOMPARE(quick.gaps, plain.gaps);
    QCOMPARE(quick.notNumbers, plain.notNumbers);
}

void TestPlot::gapsAndNotNumbers()
{
    // Two numbers, a gap line, two numbers, a jump of ten periods, a number,
    // a reading that is not a number, a number.
    const QByteArray bytes = "time,value\n" + csvRow(Start, "1") + csvRow(Start + 200, "2")
        + csvRow(Start + 400, "") + csvRow(Start + 600, "3") + csvRow(Start + 800, "3.5")
        + csvRow(Start + 2800, "4") + csvRow(Start + 3000, "ﾃｽﾄ") + csvRow(Start + 3200, "5");
    RecordingReader reader;
    reader.feed(bytes);
    const Kvt3Recording::Recording &recording = reader.recording();
    QCOMPARE(recording.period(), 200);
    const TimeScale scale{Start, Start + 3200, 0, 320};
    const DecimatedSeries d = decimate(recording.units.front(), scale, 2 * recording.period());
    QCOMPARE(d.value.pieces.size(), size_t(4)); // 1-2 | 3-3.5 | 4 | 5
    QCOMPARE(d.value.pieces[1].size(), size_t(2));
    // From the reading before the gap line to the one after it; across the jump.
    QCOMPARE(d.gaps.size(), size_t(2));
    QCOMPARE(d.gaps[0], (std::pair<double, double>(20, 60)));
    QCOMPARE(d.gaps[1], (std::pair<double, double>(80, 280)));
    QCOMPARE(d.notNumbers, std::vector<double>{300});

    // Gap lines followed by a jump: one shaded range, from the last reading
    // before them to the first one after.
    RecordingReader failed;
    failed.feed("time,value\n" + csvRow(Start, "1") + csvRow(Start + 200, "2")
                + csvRow(Start + 400, "") + csvRow(Start + 1400, "") + csvRow(Start + 3000, "3")
                + csvRow(Start + 3200, "4"));
    const DecimatedSeries f = decimate(failed.recording().units.front(), scale, 400);
    QCOMPARE(f.gaps.size(), size_t(1));
    QCOMPARE(f.gaps[0], (std::pair<double, double>(20, 300)));
}

void TestPlot::exportedLineLiesWhereTheValuesSay_data()
{
    QTest::addColumn<QString>("size");
    QTest::newRow("default size") << "";
    QTest::newRow("800x400") << "800x400";
    QTest::newRow("1600x900") << "1600x900";
}

void TestPlot::exportedLineLiesWhereTheValuesSay()
{
    QFETCH(QString, size);
    // A step from 10 to 20 half-way, a reading a second.
    QByteArray bytes = "time,value\n";
    for (int i = 0; i <= 600; ++i)
        bytes += csvRow(Start + i * 1000, i < 300 ? "+0010.00" : "+0020.00");
    const QString file = path("step.csv");
    QVERIFY(writeFile(file, bytes));
    const QString picture = path("step.png");
    QStringList args{"--export", picture};
    if (!size.isEmpty())
        args << "--size" << size;
    const Run plotted = run(binPath("kvt3-plot"), args << file);
    QVERIFY2(plotted.exitCode == 0, plotted.err.constData());
    const QImage image = QImage(picture).convertToFormat(QImage::Format_RGB32);
    const QSize expected = size.isEmpty()
        ? QSize(1200, 600)
        : QSize(size.section('x', 0, 0).toInt(), size.section('x', 1, 1).toInt());
    QCOMPARE(image.size(), expected);

    // Where the chart puts the values at this size: the same layout, drawn here.
    RecordingReader reader;
    reader.feed(bytes);
    QImage scratch(expected, QImage::Format_RGB32);
    QPainter painter(&scratch);
    const ChartView view{Start, Start + 600'000};
    const ChartLayout layout
        = paintChart(painter, QRectF(QPointF(0, 0), expected), reader.recording(), view);
    painter.end();
    auto lineAt = [&](qint64 time, double value) {
        const int x = int(std::lround(layout.time.x(time)));
        const int y = int(std::lround(layout.y(value)));
        // The line's colour within two pixels of where the value says.
        for (int dy = -2; dy <= 2; ++dy) {
            const QColor c = image.pixelColor(x, y + dy);
            if (c.blue() > 150 && c.red() < 120)
                return true;
        }
        return false;
    };
    for (const qint64 t : {Start + 50'000, Start + 150'000, Start + 250'000})
        QVERIFY2(lineAt(t, 10) && !lineAt(t, 20), qPrintable(QString::number(t - Start)));
    for (const qint64 t : {Start + 350'000, Start + 450'000, Start + 550'000})
        QVERIFY2(lineAt(t, 20) && !lineAt(t, 10), qPrintable(QString::number(t - Start)));

    // SVG as well, at the size asked for.
    const QString svg = path("step.svg");
    const Run drawn = run(binPath("kvt3-plot"), {"--export", svg, file});
    QVERIFY2(drawn.exitCode == 0, drawn.err.constData());
    const QByteArray text = readFile(svg);
    QVERIFY2(text.contains("<svg") && text.contains("viewBox=\"0 0 1200 600\""),
             text.left(600).constData());
}

void TestPlot::exportCsvInKvt3ctlFormat()
{
    const QByteArray bytes = "time,value,max,min\n" + csvRow(Start, "+0001.00,+0002.00,+0000.00")
        + csvRow(Start + 200, ",,") + csvRow(Start + 400, "ﾃｽﾄ,+0002.00,+0000.00")
        + csvRow(Start + 600, "+0004.50,+0005.00,+0000.00");
    RecordingReader reader;
    reader.feed(bytes);
    const QByteArray out = Exporter::csv(reader.recording(), ChartView{Start + 100, Start + 600});
    QCOMPARE(out,
             "time,value,max,min\n" + csvRow(Start + 200, ",,") + csvRow(Start + 400, "ﾃｽﾄ,2,0")
                 + csvRow(Start + 600, "4.5,5,0"));

    // Several units: their own columns, and read back the same.
    const QByteArray units = "time,COM3,COM5\n" + csvRow(Start, "+0001.00,")
        + csvRow(Start + 200, ",\"a,b\"") + csvRow(Start + 400, "+0003.00,+0004.00");
    RecordingReader several;
    several.feed(units);
    const QByteArray written = Exporter::csv(several.recording(), ChartView{Start, Start + 400});
    QCOMPARE(written,
             "time,COM3,COM5\n" + csvRow(Start, "1,") + csvRow(Start + 200, ",\"a,b\"")
                 + csvRow(Start + 400, "3,4"));
}

void TestPlot::badInput_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<bool>("exporting");
    QTest::addColumn<QByteArray>("message");
    for (const bool exporting : {true, false}) {
        const char *mode = exporting ? "export" : "window";
        QTest::addRow("text, %s", mode)
            << QByteArray("Dear diary,\nto-day\n") << exporting << QByteArray("is not a recording");
        QTest::addRow("other CSV, %s", mode)
            << QByteArray("a,b\n1,2\n") << exporting << QByteArray("is not a recording");
        QTest::addRow("missing, %s", mode)
            << QByteArray() << exporting << QByteArray("cannot read");
    }
    QTest::addRow("empty, export") << QByteArray("\n") << true << QByteArray("it is empty");
}

void TestPlot::badInput()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exporting);
    QFETCH(QByteArray, message);
    const QString file = path("input.csv");
    if (!content.isEmpty())
        QVERIFY(writeFile(file, content));
    QStringList args;
    if (exporting)
        args << "--export" << path("out.png");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const Run plotted = run(binPath("kvt3-plot"), args << file, {}, env);
    QCOMPARE(plotted.exitCode, 2);
    QCOMPARE(plotted.err.count('\n'), 1);
    QVERIFY2(plotted.err.startsWith("kvt3-plot: ") && plotted.err.contains(message),
             plotted.err.constData());
    QVERIFY(!QFile::exists(path("out.png")));
}

QTEST_MAIN(TestPlot)
#include "tst_plot.moc"
