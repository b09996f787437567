// A whole bench session with the real program and the simulated unit, judged
// by the bytes the unit received and when.
#include "sim_process.h"
#include "window_buttons.h"
#include "x11_session.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace WindowButtons;

// The simulated unit as COM3 of the session, with a log the test reads.
bool startUnit(SimProcess &unit, const X11Session &session, const QStringList &extra = {})
{
    const bool started = unit.start({.com = 3,
                                     .linkDir = session.configHome() + "/KVT3_Demo/ports",
                                     .extra = extra,
                                     .environment = session.environment()});
    if (!started)
        qWarning("%s", qPrintable(unit.errorString()));
    return started;
}

// Whether the terminal is in exclusive mode; -1 if it cannot be asked.
int exclusiveMode(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int exclusive = 0;
    const int result = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 ? exclusive : -1;
    ::close(fd);
    return result;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void benchSession();
    void endedFromOutsideLeavesTheUnitFree_data();
    void endedFromOutsideLeavesTheUnitFree();
};

void TestEndToEnd::initTestCase()
{
    QVERIFY2(X11Session::haveDisplay(), "needs an X display: run the suite through ./test");
    QVERIFY(QFile::exists(SimProcess::programPath()));
}

void TestEndToEnd::benchSession()
{
    X11Session session;
    SimProcess unit;
    QVERIFY(startUnit(unit, session, {"--rate-code", "7"}));

    QString window;
    QProcess *program = session.startWithSerialLog(this, &window);
    QVERIFY(!window.isEmpty());
    // Each click waits for the unit to see what the one before it caused,
    // then for the program to have read the reply to every command the unit
    // got, as its serial log says. What the program does after a read runs
    // before it looks at the next click, so the click finds the controls the
    // exchange left.
    QByteArray serialLog;
    auto repliesRead = [&] {
        serialLog += program->readAllStandardError();
        return serialLog.count("kvt3.serial: RX ");
    };
    auto clickAfter = [&](const QByteArray &seen, int times, QPoint at) {
        QVERIFY2(unit.waitForReceived(seen, times), seen.constData());
        QVERIFY2(QTest::qWaitFor([&] { return repliesRead() >= unit.received().size(); }, 30'000),
                 serialLog.right(2000).constData());
        X11Session::clickAt(window, at.x(), at.y());
    };

    X11Session::clickAt(window, Check.x(), Check.y());
    clickAfter("V?", 1, Start);
    clickAfter("M", 5, PeakHoldOn); // about five readings, then with the peaks
    clickAfter("PM", 5, Start); // stop
    // Stopping sends nothing: the readings end.
    QVERIFY(QTest::qWaitFor([&] { return unit.receivesNothingFor(600); }, 30'000));
    X11Session::clickAt(window, ReadSetting.x(), ReadSetting.y());
    clickAfter("F?", 2, WriteSetting);
    clickAfter("F7", 1, Quit);
    QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(30'000));
    QCOMPARE(program->exitCode(), 0);
    QCOMPARE(unit.stop(), 0);
    QVERIFY2(!QFile::exists(unit.linkPath()), "the simulated unit left its link behind");

    QList<SimProcess::LogLine> commands;
    for (const SimProcess::LogLine &line : unit.log()) {
        if (line.kind == "RX")
            commands << line;
    }
    const QList<QByteArray> sent = unit.received();

    // The handshake, then the rate, then readings.
    QCOMPARE(sent.mid(0, 5), QList<QByteArray>({"?", "U?", "V?", "F?", "M"}));
    const qsizetype ps = sent.indexOf("PS");
    QVERIFY(ps > 5);
    QVERIFY(std::all_of(sent.begin() + 4, sent.begin() + ps,
                        [](const QByteArray &c) { return c == "M"; }));
    QVERIFY2(ps - 4 >= 3, "too few readings before peak hold");
    // After peak hold every tick is M, PP, PM.
    const QList<QByteArray> afterPeak = sent.mid(ps + 1, sent.size() - ps - 1 - 2);
    QVERIFY(afterPeak.size() >= 9);
    QCOMPARE(afterPeak.size() % 3, 0);
    for (qsizetype i = 0; i < afterPeak.size(); i += 3)
        QCOMPARE(afterPeak.mid(i, 3), QList<QByteArray>({"M", "PP", "PM"}));
    // Stopping sends nothing; reading and writing the rate do, with the code read.
    QCOMPARE(sent.mid(sent.size() - 2), QList<QByteArray>({"F?", "F7"}));

    // Readings start to start every 200 ms.
    QList<qint64> ticks;
    for (const auto &c : commands)
        if (c.bytes == "M")
            ticks << c.ns;
    QList<double> periods;
    for (qsizetype i = 1; i < ticks.size(); ++i)
        if (!(ticks.at(i - 1) < commands.at(ps).ns && ticks.at(i) > commands.at(ps).ns))
            periods << (ticks.at(i) - ticks.at(i - 1)) / 1e6;
    std::sort(periods.begin(), periods.end());
    const double median = periods.at(periods.size() / 2);
    QVERIFY2(median > 190 && median < 210, qPrintable(QString::number(median)));
    // Within a tick the next command follows its reply at once. The median,
    // so that one tick stalled by a busy machine does not count.
    QList<double> tickMs;
    for (qsizetype i = ps + 1; i + 2 < sent.size() - 2; i += 3)
        tickMs << (commands.at(i + 2).ns - commands.at(i).ns) / 1e6;
    std::sort(tickMs.begin(), tickMs.end());
    QVERIFY(!tickMs.isEmpty());
    QVERIFY2(tickMs.at(tickMs.size() / 2) < 20,
             qPrintable(QString::number(tickMs.at(tickMs.size() / 2)) + " ms"));
}

void TestEndToEnd::endedFromOutsideLeavesTheUnitFree_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGKILL") << SIGKILL;
}

void TestEndToEnd::endedFromOutsideLeavesTheUnitFree()
{
    QFETCH(int, signalNumber);
    X11Session session;
    SimProcess unit;
    QVERIFY(startUnit(unit, session));
    const QString device = unit.ptyPath();

    for (int copy = 0; copy < 2; ++copy) {
        QString window;
        QProcess *program = session.startShowingWindow(this, &window);
        QVERIFY(!window.isEmpty());
        X11Session::clickAt(window, Check.x(), Check.y());
        // The check got through, so this copy holds the port.
        QVERIFY(unit.waitForReceived("V?", copy + 1));
        if (copy == 1) {
            program->kill();
            program->waitForFinished(30'000);
            break;
        }
        QCOMPARE(exclusiveMode(device), 1);

        ::kill(pid_t(program->processId()), signalNumber);
        QVERIFY(program->waitForFinished(30'000));
        if (signalNumber == SIGKILL) {
            QCOMPARE(program->exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(program->exitStatus(), QProcess::NormalExit);
            QCOMPARE(program->exitCode(), 128 + signalNumber);
        }
        // The next copy finds the unit free, as it would a real device.
        QVERIFY(QTest::qWaitFor([&] { return exclusiveMode(device) == 0; }, 30'000));
    }
    QVERIFY(unit.isRunning());
    QCOMPARE(unit.stop(), 0);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
