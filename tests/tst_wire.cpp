// The window against the simulated unit on a paced line (kvt3-unit-sim
// --wire): bytes take their time at the speed the window set, a USB adapter
// may hold replies back, and a window at the wrong speed gets nothing it can
// read.
#include "sim_process.h"
#include "window_fixture.h"

#include <algorithm>

namespace {

constexpr int SimCom = 4; // the scripted unit of the fixture sits on COM3

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The statuses that say an exchange failed or timed out.
const QStringList &failureTexts()
{
    static const QStringList texts{StatusText::ConnectError,  StatusText::RateReadError,
                                   StatusText::ValueError,    StatusText::PeakMaxError,
                                   StatusText::PeakMinError,  StatusText::RateWriteError,
                                   StatusText::ShiftOnError,  StatusText::ShiftOffError,
                                   StatusText::PeakHoldError, StatusText::RateNotSelected};
    return texts;
}

} // namespace

class TestWire : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeSession_data();
    void wholeSession();
    void wrongSpeedFailsTheCheckAndTheRightOneWorks();

private:
    bool startSim(const QStringList &extra);
    bool connectToSim();
    void clickAndExpect(QAbstractButton *button, const QString &status);
    QString logTail();

    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<SimProcess> sim;
    QStringList statuses; // every status the window showed, in order
};

void TestWire::initTestCase()
{
    QVERIFY2(QFile::exists(SimProcess::programPath()), "kvt3-unit-sim is not built");
}

void TestWire::init()
{
    f = std::make_unique<WindowFixture>();
    sim = std::make_unique<SimProcess>();
    f->form->ComboCOM->setCurrentIndex(SimCom - 1);
    statuses.clear();
    QObject::connect(f->form->EditStatus, &QLineEdit::textChanged, f->form.get(),
                     [this](const QString &text) { statuses << text; });
}

void TestWire::cleanup()
{
    f.reset();
    sim.reset();
}

bool TestWire::startSim(const QStringList &extra)
{
    const bool started = sim->start(
        {.com = SimCom,
         .linkDir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/KVT3_Demo/ports"),
         .extra = extra});
    if (!started)
        qWarning("%s", qPrintable(sim->errorString()));
    return started;
}

bool TestWire::connectToSim()
{
    const bool connected = f->connect();
    if (!connected) {
        // Whether the unit answered late or not at all: give a late reply
        // time to reach the log.
        qInfo("check failed: %s; unit log: %s; unit said: %s", qPrintable(f->status()),
              qPrintable(logTail()), sim->standardError().constData());
    }
    return connected;
}

// The unit's last lines, times from the first of them, once a late reply has
// had time to reach the log: whether the unit answered late or not at all.
QString TestWire::logTail()
{
    const qsizetype received = sim->received().size();
    (void)QTest::qWaitFor([&] { return sim->sent().size() >= received; }, 2000);
    const QList<SimProcess::LogLine> all = sim->log();
    const QList<SimProcess::LogLine> log = all.mid(std::max<qsizetype>(0, all.size() - 10));
    QStringList lines;
    for (const SimProcess::LogLine &line : log)
        lines << QString::number((line.ns - log.constFirst().ns) / 1e6, 'f', 2) + " ms " + line.kind
                + ' ' + QString::fromLatin1(line.bytes.toPercentEncoding());
    return lines.join(QStringLiteral(" | "));
}

void TestWire::clickAndExpect(QAbstractButton *button, const QString &status)
{
    QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    WindowFixture::click(button);
    QCOMPARE(f->status(), status);
}

void TestWire::wholeSession_data()
{
    QTest::addColumn<bool>("slow"); // 38400 rather than 115200
    QTest::addColumn<int>("latencyMs");

    QTest::newRow("115200") << false << 0;
    QTest::newRow("38400") << true << 0;
    QTest::newRow("115200, adapter latency 16 ms") << false << 16;
    QTest::newRow("38400, adapter latency 16 ms") << true << 16;
}

void TestWire::wholeSession()
{
    QFETCH(bool, slow);
    QFETCH(int, latencyMs);

    QStringList extra{"--wire", "--baud", slow ? "38400" : "115200"};
    if (latencyMs > 0)
        extra << "--adapter-latency-ms" << QString::number(latencyMs);
    QVERIFY(startSim(extra));
    f->form->CheckBox1->setChecked(slow);

    QVERIFY(connectToSim());
    QCOMPARE(f->status(), StatusText::connected());
    clickAndExpect(f->form->ButtonPeakHoldON, StatusText::PeakHoldStarted);
    clickAndExpect(f->form->ButtonStart, StatusText::Measuring);

    // Ten seconds of ticks; the ceiling only stops a hang.
    const int firstTick = sim->count("M");
    QElapsedTimer measuring;
    measuring.start();
    QVERIFY(QTest::qWaitFor([&] { return !f->form->DeviceReady || measuring.elapsed() >= 10'000; },
                            30'000));
    QVERIFY2(f->form->DeviceReady, qPrintable(f->status() + "; unit log ends: " + logTail()));
    QCOMPARE(f->status(), StatusText::Measuring);
    // A single command in the middle of measuring, which goes on after it.
    const int beforeReset = sim->count("M");
    clickAndExpect(f->form->ButtonPeakHoldReset, StatusText::PeakHoldReset);
    QVERIFY(QTest::qWaitFor(
        [&] { return !f->form->DeviceReady || sim->count("M") >= beforeReset + 3; }, 10'000));
    QVERIFY2(f->form->DeviceReady, qPrintable(f->status() + "; unit log ends: " + logTail()));
    clickAndExpect(f->form->ButtonStart, StatusText::Stopped);

    // Rate and single commands while stopped.
    clickAndExpect(f->form->ButtonReadSetting, StatusText::RateRead);
    f->form->ComboSPS->setCurrentIndex(7);
    clickAndExpect(f->form->ButtonWriteSetting, StatusText::RateWritten);
    clickAndExpect(f->form->ButtonShiftON, StatusText::ShiftOn);
    clickAndExpect(f->form->ButtonShiftOFF, StatusText::ShiftOff);
    clickAndExpect(f->form->ButtonPeakHoldON, StatusText::PeakHoldStarted);
    clickAndExpect(f->form->ButtonPeakHoldOFF, StatusText::PeakHoldStopped);
    QCOMPARE(f->controls(), ControlSets::Connected);
    QVERIFY(f->boxes->seen().isEmpty());
    for (const QString &status : std::as_const(statuses))
        QVERIFY2(!failureTexts().contains(status), qPrintable(status));

    // Every command got its reply: the last reply goes out before the next
    // command comes, so RX and TX alternate. The unit logs a reply once its
    // write has returned, which may be after the window has shown it.
    QList<SimProcess::LogLine> log;
    QVERIFY(QTest::qWaitFor(
        [&] {
            log = sim->log();
            return !log.isEmpty() && log.last().kind == "TX";
        },
        WindowFixture::CeilingMs));
    for (qsizetype i = 0; i < log.size(); ++i) {
        const bool isRx = log.at(i).kind == "RX";
        QVERIFY2(isRx == (i % 2 == 0), qPrintable(QString::number(i) + ' ' + log.at(i).kind));
    }
    QVERIFY(log.size() % 2 == 0);

    // Each tick from the start of measuring: M, PP, PM, each answered.
    QList<qint64> starts;
    QList<double> tickMs;
    int seenTicks = 0;
    for (qsizetype i = 0; i + 5 < log.size(); i += 2) {
        if (log.at(i).bytes != "M" || seenTicks++ < firstTick)
            continue;
        QCOMPARE(log.at(i + 2).bytes, QByteArray("PP"));
        QCOMPARE(log.at(i + 4).bytes, QByteArray("PM"));
        starts << log.at(i).ns;
        tickMs << (log.at(i + 5).ns - log.at(i).ns) / 1e6;
    }
    QVERIFY2(starts.size() >= 40, qPrintable(QString::number(starts.size())));
    QList<double> periods;
    for (qsizetype i = 1; i < starts.size(); ++i)
        periods << (starts.at(i) - starts.at(i - 1)) / 1e6;
    const double period = median(periods);
    const double tick = median(tickMs);
    qInfo("%s: tick %.2f ms (median of %lld), period %.1f ms", QTest::currentDataTag(), tick,
          qint64(tickMs.size()), period);
    QVERIFY2(period > 180 && period < 220, qPrintable(QString::number(period)));
    // From M through: three replies of 9 bytes and two commands of 3, each
    // reply held by the adapter. Never less, since no byte goes out early;
    // far below the timeouts even on a busy machine.
    const double byteMs = 10 * 1000.0 / (slow ? 38400 : 115200);
    const double leastMs = 33 * byteMs + 3 * latencyMs;
    QVERIFY2(tick >= leastMs && tick < leastMs + 40,
             qPrintable(QString::number(tick) + " ms, at least " + QString::number(leastMs)));
}

void TestWire::wrongSpeedFailsTheCheckAndTheRightOneWorks()
{
    QVERIFY(startSim({"--wire"}));
    f->form->CheckBox1->setChecked(true);
    QVERIFY(!f->connect());
    QCOMPARE(f->status(), StatusText::ConnectError);
    QCOMPARE(f->boxes->texts(), QStringList{BoxText::unitNotConfirmed(1)});
    QCOMPARE(f->controls(), ControlSets::Idle);
    // The unit heard the probe but could not read it.
    QCOMPARE(sim->received(), QList<QByteArray>{"?"});
    QVERIFY(sim->sent().isEmpty());
    QVERIFY(sim->waitForMessage("came at 38400 bit/s, the unit is at 115200: not understood"));

    f->form->CheckBox1->setChecked(false);
    QVERIFY(connectToSim());
    QCOMPARE(f->status(), StatusText::connected());
    QCOMPARE(f->controls(), ControlSets::Connected);
    QCOMPARE(f->boxes->texts(), QStringList{BoxText::unitNotConfirmed(1)});
}

QTEST_MAIN(TestWire)
#include "tst_wire.moc"
