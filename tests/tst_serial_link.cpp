// The serial-port object and the two exchanges over a real pseudo-terminal,
// with a scripted unit at the far end.
#include "comm_port_driver.h"
#include "exchange.h"
#include "kernel_hold.h"
#include "port_map.h"
#include "scripted_unit.h"
#include "serial_log_capture.h"
#include "spin_check.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <termios.h>

using Kvt3Exchange::CommandDevice;
using Kvt3Exchange::QueryDevice;
using namespace std::chrono_literals;

// Exercises TCommPortDriver and the QueryDevice and CommandDevice exchanges against a ScriptedUnit
// sitting at the far end of a real pseudo-terminal. Before each test, init builds a unit that
// answers as a healthy one and a port set to that unit's COM number, and cleanup destroys them
// again, port first. Tests that depend on timing run through KernelHoldWatch::runHeld, which can
// repeat an attempt on fresh objects by calling afresh. The serial log is captured once for the
// whole run, and a test that inspects it clears it first.
class TestSerialLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineSettings_data();
    void lineSettings();
    void query_data();
    void query();
    void command_data();
    void command();
    void lateReplyIsPurgedByTheNextExchange();
    void longReplyRestIsPurged();
    void replyHeldForThePortAtTheDeadlineIsTaken();
    void disconnectEndsAWaitAtOnce();
    void vanishingUnitEndsAWaitAndClosesThePort();
    void secondOpenerFailsWhateverNameItUses();
    void missingOrFakeDevicesFailToConnect();
    void closedPortRefusesEverything();
    void highComNumbersAreReachable();

private:
    // Rebuilds the unit and the port exactly as between two tests, so a repeated attempt starts on
    // a new pseudo-terminal; it reports false once init's own checks have failed.
    bool afresh()
    {
        cleanup();
        init();
        return !QTest::currentTestFailed();
    }

    std::unique_ptr<ScriptedUnit> unit;
    std::unique_ptr<TCommPortDriver> port;
};

void TestSerialLink::initTestCase()
{
    SerialLogCapture::start();
}

void TestSerialLink::init()
{
    unit = std::make_unique<ScriptedUnit>();
    QVERIFY(unit->isReady());
    unit->behaveAsHealthyUnit();
    port = std::make_unique<TCommPortDriver>();
    // Only the number is set here; each test calls Connect itself, and closedPortRefusesEverything
    // relies on the port still being closed at this point.
    QVERIFY(port->SetPort(unit->comNumber()));
}

void TestSerialLink::cleanup()
{
    // The port is closed before the unit that owns the far end of its pseudo-terminal is
    // destroyed.
    port.reset();
    unit.reset();
}

void TestSerialLink::lineSettings_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("speed");
    QTest::newRow("115200") << int(TCommPortDriver::br115200) << 115200;
    QTest::newRow("38400") << int(TCommPortDriver::br38400) << 38400;
}

void TestSerialLink::lineSettings()
{
    QFETCH(int, rate);
    QFETCH(int, speed);
    // The rate is set before Connect, and the checks read the line settings back from the slave
    // side: 8 data bits, no parity, one stop bit, no flow control, no CR/LF translation, raw input
    // and no echo.
    port->SetBaudRate(TCommPortDriver::BaudRate(rate));
    QVERIFY2(port->Connect(), qPrintable(port->lastError()));
    QCOMPARE(port->devicePath(), unit->link().slavePath());
    QCOMPARE(unit->link().slaveBaudRate(), speed);
    const termios settings = unit->link().slaveTermios();
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR), tcflag_t(0));
    QCOMPARE(settings.c_lflag & (ICANON | ECHO), tcflag_t(0));
}

void TestSerialLink::query_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("payload");

    // Each row is queried for 8 payload bytes with a 50 ms timeout; the ninth byte of the reply
    // only ends it.
    QTest::newRow("at once") << Reply{.bytes = "+0012.34\r"} << true << QByteArray("+0012.34");
    QTest::newRow("piecemeal within the timeout")
        << Reply{.bytes = "+0012.34\r", .pieceGapMs = 2} << true << QByteArray("+0012.34");
    QTest::newRow("late but inside the timeout")
        << Reply{.bytes = "+0012.34\r", .delayMs = 15} << true << QByteArray("+0012.34");
    QTest::newRow("last byte after the timeout")
        << Reply{.bytes = "+0012.34\r", .pieceGapMs = 20} << false << QByteArray();
    QTest::newRow("whole reply after the timeout")
        << Reply{.bytes = "+0012.34\r", .delayMs = 250} << false << QByteArray();
    // Any byte in the ninth position ends the reply, not just a carriage return.
    QTest::newRow("another terminator")
        << Reply{.bytes = "+0012.34\x03"} << true << QByteArray("+0012.34");
    // The literal is split so that "\0" followed by '2' is not read as the octal escape \02, and
    // the explicit length keeps the embedded zero: it counts as payload like any other byte.
    QTest::newRow("zero byte inside") << Reply{.bytes = QByteArray("+00\0"
                                                                   "2.34\r",
                                                                   9)}
                                      << true
                                      << QByteArray("+00\0"
                                                    "2.34",
                                                    8);
    // Seven bytes in all can never fill the eight requested, so the terminator is not mistaken for
    // payload.
    QTest::newRow("six characters and a terminator")
        << Reply{.bytes = "123456\r"} << false << QByteArray();
    QTest::newRow("no reply") << Reply::none() << false << QByteArray();
}

void TestSerialLink::query()
{
    QFETCH(Reply, reply);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, payload);
    // The unit answers on this thread, which a busy machine may keep off the
    // CPU past the reply's time: only that is run again.
    QByteArray got;
    bool answered = false;
    KernelHoldWatch::runHeld([this]() -> ScriptedUnit & { return *unit; },
                             [&] {
                                 unit->script("M", reply);
                                 got.clear();
                                 // Connect happens inside the attempt because afresh replaces the
                                 // port with one that has never been opened.
                                 answered
                                     = port->Connect() && QueryDevice(*port, "M", got, 8, 50ms);
                                 return answered == succeeds;
                             },
                             [this] { return afresh(); });
    QCOMPARE(answered, succeeds);
    if (succeeds)
        QCOMPARE(got, payload);
    // Exactly one command with its CR reached this unit; a repeated attempt talks to a new unit.
    QCOMPARE(unit->received(), QByteArray("M\r"));
}

void TestSerialLink::command_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("OK") << Reply{.bytes = "OK\r"} << true;
    // As in the query, any byte after "OK" ends the reply; the comparison is case-sensitive and a
    // bare "OK" times out.
    QTest::newRow("OK with a line feed") << Reply{.bytes = "OK\n"} << true;
    QTest::newRow("OK with a zero byte") << Reply{.bytes = QByteArray("OK\0", 3)} << true;
    QTest::newRow("OK piecemeal") << Reply{.bytes = "OK\r", .delayMs = 5, .pieceGapMs = 5} << true;
    QTest::newRow("NG") << Reply{.bytes = "NG\r"} << false;
    QTest::newRow("lower-case ok") << Reply{.bytes = "ok\r"} << false;
    QTest::newRow("OK without terminator") << Reply{.bytes = "OK"} << false;
    QTest::newRow("nothing") << Reply::none() << false;
}

void TestSerialLink::command()
{
    QFETCH(Reply, reply);
    QFETCH(bool, succeeds);
    bool done = false;
    KernelHoldWatch::runHeld([this]() -> ScriptedUnit & { return *unit; },
                             [&] {
                                 unit->script("ZS", reply);
                                 done = port->Connect() && CommandDevice(*port, "ZS", "OK", 50ms);
                                 return done == succeeds;
                             },
                             [this] { return afresh(); });
    QCOMPARE(done, succeeds);
    QCOMPARE(unit->received(), QByteArray("ZS\r"));
}

void TestSerialLink::lateReplyIsPurgedByTheNextExchange()
{
    // The first reply lands after its exchange gave up, before the next one starts.
    unit->answer("V?", {.bytes = "LATE\r", .delayMs = 150});
    QVERIFY(port->Connect());
    QSignalSpy sent(&unit->link(), &PtyLink::bytesSent);
    QByteArray got;
    QVERIFY(!QueryDevice(*port, "V?", got, 4, 50ms));
    // The count is checked first because the signal may already have been emitted before wait
    // starts.
    QVERIFY(sent.count() > 0 || sent.wait(30'000));
    // Had the late bytes been left in the buffer, this read would have taken "LATE" instead of the
    // unit's own answer.
    QVERIFY(QueryDevice(*port, "U?", got, 4, 50ms));
    QCOMPARE(got, QByteArray("KVT3"));
    QCOMPARE(unit->received(), QByteArray("V?\rU?\r"));
}

void TestSerialLink::longReplyRestIsPurged()
{
    unit->answer("U?", {.bytes = "KVT3-EXTRA\r"});
    QVERIFY(port->Connect());
    QByteArray got;
    QVERIFY(QueryDevice(*port, "U?", got, 4, 50ms));
    QCOMPARE(got, QByteArray("KVT3"));
    // The rest came in the same write as the four characters, so it was
    // queued with them when the read took them.
    QVERIFY(CommandDevice(*port, "?", "OK", 50ms));
}

void TestSerialLink::replyHeldForThePortAtTheDeadlineIsTaken()
{
    QVERIFY(port->Connect());
    const QByteArray reply = "+0000042\r";
    // An asynchronous read of all nine bytes with a 50 ms deadline; the unit sends while it is
    // pending.
    port->startRead(int(reply.size()), 50ms);
    QVERIFY(port->isReading());
    unit->link().send(reply);
    QDeadlineTimer ceiling(30s);
    // Busy-waits until the kernel holds the whole reply for the port, bounded by the 30 s ceiling.
    while (port->queuedInSystem() < reply.size() && !ceiling.hasExpired())
        QThread::usleep(500);
    QCOMPARE(port->queuedInSystem(), reply.size());
    // The loop reports the deadline before the port's notification, as it
    // may when both are due: the reply the kernel holds for the port by
    // then is the read's, whatever the order.
    QEventLoop loop;
    while (port->isReading() && !ceiling.hasExpired())
        loop.processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::WaitForMoreEvents);
    QCOMPARE(port->takeRead(), reply);
}

void TestSerialLink::disconnectEndsAWaitAtOnce()
{
    unit->silence("M");
    QVERIFY(port->Connect());
    // The timer fires inside the query's own wait, 20 ms in; the 10 s timeout shows that the
    // close, not the timeout, ends the wait.
    QTimer::singleShot(20, port.get(), [this] { port->Disconnect(); });
    QElapsedTimer clock;
    clock.start();
    QByteArray got;
    QVERIFY(!QueryDevice(*port, "M", got, 8, 10s));
    QVERIFY2(clock.elapsed() < 5'000, "the wait ran on after the port was closed");
    QVERIFY(!port->Connected());
}

void TestSerialLink::vanishingUnitEndsAWaitAndClosesThePort()
{
    // The unit answers M by removing its device while the query is still waiting.
    unit->answer("M", Reply::unplug());
    QVERIFY(port->Connect());
    const QString device = port->devicePath();
    // Clearing the log here means only this test's messages are matched below.
    SerialLogCapture::clear();
    QSignalSpy lost(port.get(), &TCommPortDriver::lineLost);
    QElapsedTimer clock;
    clock.start();
    QByteArray got;
    QVERIFY(!QueryDevice(*port, "M", got, 8, 10s));
    QVERIFY2(clock.elapsed() < 5'000, "the wait ran on after the device went away");
    QVERIFY(!port->Connected());
    QVERIFY(lost.count() > 0 || lost.wait(30'000));
    // The log says the device went, whatever call the port saw fail.
    const QRegularExpression gone("^" + QRegularExpression::escape(device)
                                  + R"( lost: device gone \(.+\)$)");
    const QStringList log = SerialLogCapture::messages();
    QVERIFY2(log.filter(gone).size() == 1, qPrintable(log.join('\n')));

    // Once gone the port must not keep the event loop busy with errors.
    const qint64 cpuBefore = processCpuTimeUs();
    waitMs(300);
    QVERIFY2(processCpuTimeUs() - cpuBefore < 150'000, "the lost port spins");
    QVERIFY(!port->SendZString("M\r"));
    QVERIFY(!port->Connect());
}

void TestSerialLink::secondOpenerFailsWhateverNameItUses()
{
    // COM4 is a second link to the same device as COM3.
    const QString otherName = QFileInfo(unit->linkPath()).absolutePath() + "/COM4";
    QFile::remove(otherName);
    QVERIFY(QFile::link(unit->linkPath(), otherName));

    QVERIFY(port->Connect());
    // Both names are refused while the first port holds the device, so the exclusion goes by
    // device, not by name.
    for (int number : {3, 4}) {
        TCommPortDriver second;
        QVERIFY(second.SetPort(number));
        QVERIFY2(!second.Connect(), qPrintable(QStringLiteral("COM%1 opened twice").arg(number)));
        QVERIFY(!second.lastError().isEmpty());
    }
    port->Disconnect();
    TCommPortDriver second;
    second.SetPort(4);
    // Once the first port has let go, the device opens under its other name.
    QVERIFY2(second.Connect(), qPrintable(second.lastError()));
    QFile::remove(otherName);
}

void TestSerialLink::missingOrFakeDevicesFailToConnect()
{
    const QString dir = QFileInfo(unit->linkPath()).absolutePath();
    QFile plain(dir + "/plain-file");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QFile::remove(dir + "/COM5");
    QFile::remove(dir + "/COM6");
    // COM5 is a dangling link and COM6 points at a plain file; neither may count as a connected
    // port.
    QVERIFY(QFile::link(dir + "/nowhere", dir + "/COM5"));
    QVERIFY(QFile::link(plain.fileName(), dir + "/COM6"));
    for (int number : {5, 6}) {
        TCommPortDriver other;
        other.SetPort(number);
        QVERIFY(!other.Connect());
        QVERIFY(!other.Connected());
        QVERIFY(!other.lastError().isEmpty());
    }
    QFile::remove(dir + "/COM5");
    QFile::remove(dir + "/COM6");
}

void TestSerialLink::closedPortRefusesEverything()
{
    // The port has a number but has never been connected: send, read and flush all do nothing and
    // nothing reaches the unit.
    QVERIFY(!port->SendZString("?\r"));
    char buffer[4];
    QCOMPARE(port->ReadData_inTime(buffer, 3, 50ms), 0);
    port->FlushBuffers(true, true);
    port->Disconnect();
    // Numbers just outside the map's range are refused.
    QVERIFY(!port->SetPort(Kvt3PortMap::FirstPort - 1));
    QVERIFY(!port->SetPort(Kvt3PortMap::LastPort + 1));
    QVERIFY(port->Connect());
    // The number cannot change while the port is connected; the old one stays in place.
    QVERIFY(!port->SetPort(5));
    QCOMPARE(port->GetPort(), unit->comNumber());
    QVERIFY(unit->received().isEmpty());
}

void TestSerialLink::highComNumbersAreReachable()
{
    // A unit on the highest mapped number proves that the whole range resolves to a working
    // device.
    ScriptedUnit last(Kvt3PortMap::LastPort);
    QVERIFY(last.isReady());
    last.behaveAsHealthyUnit();
    TCommPortDriver far;
    QVERIFY(far.SetPort(Kvt3PortMap::LastPort));
    QVERIFY(far.Connect());
    QVERIFY(CommandDevice(far, "?", "OK", 50ms));
    QCOMPARE(last.received(), QByteArray("?\r"));
}

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"
