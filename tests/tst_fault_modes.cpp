// Hostile units: the window against the real simulated unit (the
// kvt3-unit-sim process on a pseudo-terminal) in each of its fault modes, and
// against a scripted unit where a fault needs exact interleaving. Each case
// ends in the state and with the status text the program's behaviour names
// for the exchange that meets the fault.
#include "comm_port_driver.h"
#include "sim_process.h"
#include "window_fixture.h"

#include <QRegularExpression>

#include <algorithm>
#include <csignal>

namespace {

// Next to the fixture's scripted unit.
constexpr int SimCom = Kvt3PortMap::DefaultPort + 1;

} // namespace

class TestFaultModes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void simulatedFaults_data();
    void simulatedFaults();
    void lineNoiseWhileMeasuring();
    void vanishWhileStoppedThenANewUnit();
    void vanishWhileMeasuringThenANewUnit();
    void lateReplyIsPurgedBeforeTheNextCheck();
    void lateReplyLandingInTheNextExchangeIsTakenByIt();

private:
    bool startSim(const QStringList &faults);
    bool connectToSim();
    bool waitForTicks(int count);

    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<SimProcess> sim;
};

void TestFaultModes::initTestCase()
{
    QVERIFY2(QFile::exists(SimProcess::programPath()), "kvt3-unit-sim is not built");
}

void TestFaultModes::init()
{
    f = std::make_unique<WindowFixture>();
    sim = std::make_unique<SimProcess>();
    f->choosePort(SimCom);
}

void TestFaultModes::cleanup()
{
    // Whether the unit answered late or the window did not take a reply.
    if (QTest::currentTestFailed()) {
        const QList<SimProcess::LogLine> all = sim->log();
        const QList<SimProcess::LogLine> log = all.mid(std::max<qsizetype>(0, all.size() - 12));
        QStringList lines;
        for (const SimProcess::LogLine &line : log)
            lines << QString::number((line.ns - log.constFirst().ns) / 1e6, 'f', 2) + " ms "
                    + line.kind + ' ' + QString::fromLatin1(line.bytes.toPercentEncoding());
        qInfo("unit log ends: %s", qPrintable(lines.join(QStringLiteral(" | "))));
    }
    f.reset();
    sim.reset();
}

// The simulated unit on SimCom in the fixture's private link folder.
bool TestFaultModes::startSim(const QStringList &faults)
{
    const bool started = sim->start(
        {.com = SimCom,
         .linkDir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/KVT3_Demo/ports"),
         .extra = faults});
    if (!started)
        qWarning("%s", qPrintable(sim->errorString()));
    return started;
}

bool TestFaultModes::connectToSim()
{
    const bool connected = f->connect();
    // What the unit heard and said, for when a check fails that should not.
    if (!connected) {
        QStringList lines;
        for (const SimProcess::LogLine &line : sim->log())
            lines << QString::number(line.ns) + ' ' + line.kind + ' '
                    + QString::fromLatin1(line.bytes.toPercentEncoding());
        qInfo("check failed: %s; unit log: %s", qPrintable(f->status()),
              qPrintable(lines.join(QStringLiteral(" | "))));
    }
    return connected;
}

// Waits until the unit has been asked for `count` more readings, or the
// window has dropped the link.
bool TestFaultModes::waitForTicks(int count)
{
    const int target = sim->count("M") + count;
    return QTest::qWaitFor([&] { return !f->form->DeviceReady || sim->count("M") >= target; },
                           10'000);
}

void TestFaultModes::simulatedFaults_data()
{
    QTest::addColumn<QStringList>("faults");
    // check: the connection check only; start: check and start measurement;
    // measure / peaks: measuring for a few ticks, without / with peak hold.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("status");
    QTest::addColumn<ControlSet>("controls");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("blanked"); // the value field showing "---"
    QTest::addColumn<QString>("shown"); // pattern for EditMain while measuring

    const QString value = QStringLiteral("^\\+00\\d\\d\\.\\d\\d$");
    const QString dataError = StatusText::ValueError;
    const QString maxError = StatusText::PeakMaxError;
    const QString minError = StatusText::PeakMinError;

    auto healthy = [&](const char *name, const QStringList &faults, const QString &shown) {
        QTest::newRow(name) << faults << "peaks" << StatusText::Measuring << ControlSets::Measuring
                            << true << QString() << QString() << shown;
    };
    auto handshake = [&](const char *name, const QStringList &faults, int step) {
        QTest::newRow(name) << faults << "check" << StatusText::ConnectError << ControlSets::Idle
                            << false << BoxText::unitNotConfirmed(step) << QString() << QString();
    };
    auto tick = [&](const char *name, const QStringList &faults, const char *scenario,
                    const QString &status, const char *field) {
        QTest::newRow(name) << faults << scenario << status << ControlSets::Idle << false
                            << QString() << QString(field) << QString();
    };
    auto start = [&](const char *name, const QStringList &faults) {
        QTest::newRow(name) << faults << "start" << StatusText::RateReadError << ControlSets::Idle
                            << true << QString() << QString() << QString();
    };

    healthy("healthy unit", {}, value);

    // Replies one byte at a time. Inside or outside the timeout by a wide
    // margin, so that a busy machine delaying either side cannot turn a late
    // reply into one in time or the other way round.
    healthy("bytes 2 ms apart, last byte inside the timeout", {"--piece-gap-ms", "2"}, value);
    tick("values a byte every 25 ms, last byte long after the timeout",
         {"--piece-gap-ms", "25", "--late-commands", "M"}, "measure", dataError, "EditMain");

    // Whole replies late.
    healthy("replies 15 ms late, inside the timeout",
            {"--delay-ms", "15", "--late-commands", "M,PP,PM"}, value);
    tick("peak maximum 250 ms late, after the timeout",
         {"--delay-ms", "250", "--late-commands", "PP"}, "peaks", maxError, "EditMax");
    start("rate reply 350 ms late, after its 100 ms timeout",
          {"--delay-ms", "350", "--late-commands", "F?"});

    // Line noise.
    handshake("noise before every reply", {"--noise-before", "3"}, 1);
    handshake("noise inside every reply", {"--noise-inside", "2"}, 1);
    healthy("noise after every terminator", {"--noise-after", "5"}, value);

    // Replies of the wrong length or with odd bytes.
    healthy("replies three characters too long", {"--long"}, value);
    handshake("replies two characters short", {"--short"}, 1);
    healthy("zero byte inside every value", {"--nul-in-value"}, "^\\+00\\d$");
    healthy("values ending in bytes above 0x7F", {"--high-bytes"},
            QStringLiteral("^\\+00\\d\\dﾃｽﾄ$"));
    healthy("line feed as terminator", {"--terminator", "0a"}, value);
    healthy("zero byte as terminator", {"--terminator", "00"}, value);
    start("rate code above 0x7F", {"--rate-code", "0xC3"});
    start("rate code in lower case", {"--rate-code", "a"});

    // Refusals.
    handshake("NG for every command", {"--ng"}, 1);
    handshake("lower-case ok", {"--lowercase-ok"}, 1);
    handshake("another unit's identity", {"--identity", "KVT4"}, 3);
    handshake("no version", {"--no-version"}, 4);

    // A unit that stops answering: ?, U?, V?, (PS,) F?, then M (PP PM) per tick.
    handshake("mute from the start", {"--mute"}, 1);
    handshake("mute after the identity", {"--mute-after", "2"}, 4);
    start("mute after the handshake", {"--mute-after", "3"});
    tick("mute after two ticks", {"--mute-after", "6"}, "measure", dataError, "EditMain");
    tick("mute before a peak maximum", {"--mute-after", "9"}, "peaks", maxError, "EditMax");
    tick("mute before a peak minimum", {"--mute-after", "10"}, "peaks", minError, "EditMin");

    // Unplugged.
    tick("vanish in the middle of a reading", {"--vanish-mid-reply", "2"}, "measure", dataError,
         "EditMain");
    tick("vanish between ticks", {"--vanish-after", "2"}, "measure", dataError, "EditMain");
    tick("vanish between a reading and the peak maximum", {"--vanish-after", "2"}, "peaks",
         maxError, "EditMax");
}

void TestFaultModes::simulatedFaults()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, scenario);
    QFETCH(QString, status);
    QFETCH(ControlSet, controls);
    QFETCH(bool, portOpen);
    QFETCH(QString, box);
    QFETCH(QString, blanked);
    QFETCH(QString, shown);

    QVERIFY(startSim(faults));
    const bool connected = connectToSim();
    if (scenario == "check") {
        QVERIFY(!connected);
    } else {
        QVERIFY(connected);
        if (scenario == "peaks")
            WindowFixture::click(f->form->ButtonPeakHoldON);
        WindowFixture::click(f->form->ButtonStart);
        if (scenario != "start")
            QVERIFY(waitForTicks(4));
    }

    QCOMPARE(f->status(), status);
    QCOMPARE(f->controls(), controls);
    QVERIFY(f->alwaysOnControlsEnabled());
    QCOMPARE(f->form->CommPort != nullptr, portOpen);
    if (portOpen)
        QVERIFY(f->form->CommPort->Connected());
    QCOMPARE(f->form->DeviceReady, controls != ControlSets::Idle);
    QCOMPARE(f->boxes->texts(), box.isEmpty() ? QStringList() : QStringList{box});
    if (!blanked.isEmpty())
        QCOMPARE(f->form->findChild<QLineEdit *>(blanked)->text(), ControlText::Blank);
    if (!shown.isEmpty()) {
        const QRegularExpression pattern(shown);
        QVERIFY2(pattern.match(f->form->EditMain->text()).hasMatch(),
                 qPrintable(f->form->EditMain->text()));
        for (QLineEdit *peak : {f->form->EditMax, f->form->EditMin})
            QVERIFY2(pattern.match(peak->text()).hasMatch(), qPrintable(peak->text()));
    }
    if (controls == ControlSets::Idle) {
        // Nothing more goes out once the window is idle.
        QVERIFY(!f->form->Timer1->isActive());
        QVERIFY(sim->receivesNothingFor(450));
    }
}

void TestFaultModes::lineNoiseWhileMeasuring()
{
    // Four random bytes ahead of every reply: a reading still has its nine
    // bytes and is shown as it came, but a command's reply is no "OK".
    QVERIFY(startSim({}));
    QVERIFY(connectToSim());
    WindowFixture::click(f->form->ButtonPeakHoldON);
    WindowFixture::click(f->form->ButtonStart);
    QVERIFY(waitForTicks(2));
    sim->signal(SIGUSR1);
    QVERIFY(sim->waitForMessage("line noise on"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !QRegularExpression("^[+-]\\d{4}\\.\\d\\d$")
                        .match(f->form->EditMain->text())
                        .hasMatch();
        },
        WindowFixture::CeilingMs));
    QVERIFY(waitForTicks(3));
    QCOMPARE(f->controls(), ControlSets::Measuring);
    QCOMPARE(f->status(), StatusText::Measuring);
    QVERIFY(f->form->DeviceReady);

    WindowFixture::click(f->form->ButtonShiftON);
    QCOMPARE(f->status(), StatusText::ShiftOnError);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->DeviceReady);
    QVERIFY(!f->form->PeakHoldActive);
    QVERIFY(!f->form->Timer1->isActive());
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());

    // Quiet again: a new check closes, reopens and purges the port.
    sim->signal(SIGUSR1);
    QVERIFY(sim->waitForMessage("line noise off"));
    QVERIFY(connectToSim());
    QCOMPARE(f->status(), StatusText::connected());
}

void TestFaultModes::vanishWhileStoppedThenANewUnit()
{
    QVERIFY(startSim({}));
    QVERIFY(connectToSim());
    sim->signal(SIGUSR2);
    QVERIFY(sim->waitForExit());
    QCOMPARE(sim->exitCode(), 0);
    // The window learns of it with the next exchange.
    QVERIFY(
        QTest::qWaitFor([&] { return !f->form->CommPort->Connected(); }, WindowFixture::CeilingMs));
    QCOMPARE(f->controls(), ControlSets::Connected);

    WindowFixture::click(f->form->ButtonShiftON);
    QCOMPARE(f->status(), StatusText::ShiftOnError);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->DeviceReady);

    // The adapter is gone, and with it the COM number.
    QVERIFY(!connectToSim());
    QCOMPARE(f->status(), StatusText::PortNotFound);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->CommPort);

    // Plugged in again: a new device behind the same number.
    QVERIFY(sim->replug());
    QVERIFY(connectToSim());
    WindowFixture::click(f->form->ButtonStart);
    QVERIFY(waitForTicks(2));
    QCOMPARE(f->controls(), ControlSets::Measuring);
    QVERIFY(f->boxes->seen().isEmpty());
}

void TestFaultModes::vanishWhileMeasuringThenANewUnit()
{
    QVERIFY(startSim({}));
    for (int round = 0; round < 3; ++round) {
        // Each round after the first plugs the unit in again.
        QVERIFY(round == 0 || sim->replug());
        QVERIFY(connectToSim());
        WindowFixture::click(f->form->ButtonPeakHoldON);
        WindowFixture::click(f->form->ButtonStart);
        QVERIFY(waitForTicks(2));
        sim->signal(SIGUSR2);
        QVERIFY(QTest::qWaitFor([&] { return !f->form->DeviceReady; }, 5000));
        // Whichever of the tick's three reads met the unplug, the window says so.
        QVERIFY2(QStringList(
                     {StatusText::ValueError, StatusText::PeakMaxError, StatusText::PeakMinError})
                     .contains(f->status()),
                 qPrintable(f->status()));
        QCOMPARE(f->controls(), ControlSets::Idle);
        QVERIFY(!f->form->CommPort);
        QVERIFY(!f->form->Timer1->isActive());
        QVERIFY(sim->waitForExit());
    }
    QVERIFY(f->boxes->seen().isEmpty());
}

void TestFaultModes::lateReplyIsPurgedBeforeTheNextCheck()
{
    // The rate read gives up after 100 ms; its reply comes at 150 ms into the
    // port that the failure leaves open, and waits there.
    QVERIFY(startSim({"--delay-ms", "150", "--late-commands", "F?"}));
    QVERIFY(connectToSim());
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(f->status(), StatusText::RateReadError);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
    QVERIFY(
        QTest::qWaitFor([&] { return sim->sent().contains("F0\r"); }, WindowFixture::CeilingMs));

    QVERIFY(connectToSim());
    QCOMPARE(f->status(), StatusText::connected());
    QCOMPARE(f->controls(), ControlSets::Connected);
    QVERIFY(f->boxes->seen().isEmpty());
}

void TestFaultModes::lateReplyLandingInTheNextExchangeIsTakenByIt()
{
    // The unit answers a rate read so late that the reply arrives only once
    // the next exchange - the probe of a new check - has begun: that exchange
    // takes the stale bytes as its reply and fails.
    f->choosePort(f->unit->comNumber());
    QVERIFY(f->connect());
    f->unit->silence("F?");
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());

    f->unit->answerNext("?", {.bytes = "F5\rOK\r"});
    f->unit->clear();
    QVERIFY(!f->connect());
    QCOMPARE(f->unit->received(), QByteArray("?\r"));
    QCOMPARE(f->status(), StatusText::ConnectError);
    QCOMPARE(f->boxes->texts(), QStringList{BoxText::unitNotConfirmed(1)});
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->CommPort);

    // The check after that starts clean.
    QVERIFY(f->connect());
    QCOMPARE(f->status(), StatusText::connected());
}

QTEST_MAIN(TestFaultModes)
#include "tst_fault_modes.moc"
