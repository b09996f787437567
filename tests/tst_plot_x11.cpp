// The real kvt3-plot on the suite's X display, driven with xdotool: at rest,
// with a gap, zoomed, and paused while rows still arrive. The screenshots are
// kept in the build tree (tests/plot-shots/) to be looked at.
#include "output_format.h"
#include "x11_session.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int WaitMs = 30'000;

QString shotsDir()
{
    return QStringLiteral(KVT3_BUILD_DIR "/tests/plot-shots");
}

QByteArray row(const QDateTime &time, double value, bool gap = false)
{
    Kvt3Output::Row r;
    r.time = time;
    if (gap)
        r.error = QStringLiteral("no reply in time");
    else
        r.texts << QString::asprintf("%+08.2f", value) << QString::asprintf("%+08.2f", value + 0.5)
                << QString::asprintf("%+08.2f", value - 0.5);
    return Kvt3Output::line(Kvt3Output::Format::Csv, true, r);
}

bool append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

// The window's picture, saved under `name`.
QImage shoot(const QString &window, const QString &name)
{
    const QString file = shotsDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    QFile::remove(file);
    X11Session::run("import", {"-window", window, file});
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// Pixels of the chart's line colour.
int linePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.blue() > 150 && c.red() < 80 && c.green() > 90 && c.green() < 160;
        }
    }
    return count;
}

} // namespace

class TestPlotX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void atRestZoomedWithAGapAndPaused();

private:
    X11Session m_session;
    QTemporaryDir m_files;
};

void TestPlotX11::initTestCase()
{
    if (!X11Session::haveDisplay())
        QSKIP("needs an X display (./test starts one)");
    QVERIFY(QDir().mkpath(shotsDir()));
}

void TestPlotX11::atRestZoomedWithAGapAndPaused()
{
    // Two minutes at 200 ms with peaks: a slow rise, a step, and a gap of
    // five failed readings in the middle.
    const QString file = m_files.filePath("run.csv");
    const QDateTime start = QDateTime::currentDateTime().addSecs(-120);
    QByteArray bytes = Kvt3Output::header(Kvt3Output::Format::Csv, true);
    int i = 0;
    for (; i < 600; ++i)
        bytes
            += row(start.addMSecs(i * 200), 10 + i * 0.01 + (i > 400 ? 3 : 0), i >= 300 && i < 305);
    QVERIFY(append(file, bytes));

    QProcess plot;
    plot.setProcessEnvironment(m_session.environment());
    plot.setProcessChannelMode(QProcess::ForwardedChannels);
    plot.start(QStringLiteral(KVT3_BUILD_DIR "/bin/kvt3-plot"), {"--window", "all", file});
    QVERIFY(plot.waitForStarted(WaitMs));
    const QString window = X11Session::waitForWindow("run.csv - kvt3-plot", plot.processId());
    QVERIFY2(!window.isEmpty(), "no window");
    X11Session::run("xdotool", {"mousemove", "0", "0"});

    QImage rest;
    QVERIFY(
        QTest::qWaitFor([&] { return linePixels(rest = shoot(window, "rest")) > 500; }, WaitMs));

    // The last ten seconds: the step is out of sight, so the line lies higher.
    X11Session::pressKey(window, "1");
    QImage tenSeconds;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return (tenSeconds = shoot(window, "window-10s")) != rest
                && linePixels(tenSeconds) > 100;
        },
        WaitMs));

    // Zoomed with the wheel onto the gap, from the whole recording.
    X11Session::pressKey(window, "5");
    const QRect geometry = X11Session::geometry(window);
    QImage zoomed;
    QVERIFY(QTest::qWaitFor(
        [&] {
            X11Session::run("xdotool",
                            {"mousemove", "--window", window, QString::number(geometry.width() / 2),
                             QString::number(geometry.height() / 2), "click", "4"});
            X11Session::run("xdotool", {"mousemove", "0", "0"});
            zoomed = shoot(window, "zoomed-gap");
            return zoomed != rest;
        },
        WaitMs));

    // Paused: rows still arrive, the chart stays where it is.
    X11Session::pressKey(window, "Home");
    X11Session::pressKey(window, "space");
    QImage paused;
    QVERIFY(QTest::qWaitFor([&] { return (paused = shoot(window, "paused")) != zoomed; }, WaitMs));
    QByteArray more;
    for (int j = 0; j < 50; ++j, ++i)
        more += row(start.addMSecs(i * 200), 30);
    QVERIFY(append(file, more));
    QImage after;
    QVERIFY(QTest::qWaitFor(
        [&] { return (after = shoot(window, "paused-rows-arrived")) != paused; }, WaitMs));
    // Only the status line changed: the chart above it is the same.
    const QRect chart(0, 0, after.width(), after.height() - 40);
    QCOMPARE(after.copy(chart), paused.copy(chart));

    // Following again: the new rows at 30 show, the line moves up.
    X11Session::pressKey(window, "space");
    QImage following;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return (following = shoot(window, "following-again")).copy(chart) != after.copy(chart);
        },
        WaitMs));

    plot.terminate();
    QVERIFY(plot.waitForFinished(WaitMs));
}

QTEST_GUILESS_MAIN(TestPlotX11)
#include "tst_plot_x11.moc"
