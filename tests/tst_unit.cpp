// The unit's conversation over a real pseudo-terminal: which bytes each call
// puts on the line, what it makes of the reply, and why it failed.
#include "comm_port_driver.h"
#include "kernel_hold.h"
#include "kvt3_unit.h"
#include "scripted_unit.h"

#include <QTest>

#include <memory>

// Registered so that UnitError can be a QTest column type.
Q_DECLARE_METATYPE(UnitError)

class TestUnit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void check_data();
    void check();
    void readRate_data();
    void readRate();
    void writeRate_data();
    void writeRate();
    void readings_data();
    void readings();
    void commands_data();
    void commands();
    void noPortOrClosedPortIsNotOpen();
    void vanishingUnitIsLineLost();

private:
    // Tears down and rebuilds the scripted unit, the port and the line, as between test functions;
    // it returns false if init() failed. runHeld uses it to start a retry from scratch.
    bool afresh()
    {
        cleanup();
        init();
        return !QTest::currentTestFailed();
    }

    std::unique_ptr<ScriptedUnit> unit;
    std::unique_ptr<TCommPortDriver> port;
    std::unique_ptr<Kvt3Line> line;
};

void TestUnit::init()
{
    // The scripted unit sits on COM3, and SetPort(3) opens the same number.
    unit = std::make_unique<ScriptedUnit>(3);
    QVERIFY(unit->isReady());
    // Rows script only the one reply that differs from a healthy unit.
    unit->behaveAsHealthyUnit();
    port = std::make_unique<TCommPortDriver>();
    QVERIFY(port->SetPort(3));
    QVERIFY2(port->Connect(), qPrintable(port->lastError()));
    // The line keeps a raw pointer to the port, so the port must outlive it.
    line = std::make_unique<Kvt3Line>(port.get());
}

void TestUnit::cleanup()
{
    // Reset in this order because the line points at the port.
    line.reset();
    port.reset();
    unit.reset();
}

// failedStep numbers checkConnection's steps: 1 is the "?" probe, 2 and 3 are both on "U?" (the
// reply is too short, then the reply is another model), 4 is "V?", and 0 means success. `sent`
// shows that the check stops at the failing step, e.g. "identity short" never sends V?.
void TestUnit::check_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("failedStep");
    QTest::addColumn<UnitError>("error");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("healthy") << QByteArray("V?") << Reply{.bytes = "1.02\r"} << 0 << UnitError::None
                             << QByteArray("?\rU?\rV?\r");
    QTest::newRow("probe NG") << QByteArray("?") << Reply{.bytes = "NG\r"} << 1
                              << UnitError::UnexpectedReply << QByteArray("?\r");
    QTest::newRow("probe silent") << QByteArray("?") << Reply::none() << 1 << UnitError::NoReply
                                  << QByteArray("?\r");
    QTest::newRow("identity short") << QByteArray("U?") << Reply{.bytes = "KV\r"} << 2
                                    << UnitError::ShortReply << QByteArray("?\rU?\r");
    QTest::newRow("another model") << QByteArray("U?") << Reply{.bytes = "KVT4\r"} << 3
                                   << UnitError::UnexpectedReply << QByteArray("?\rU?\r");
    QTest::newRow("version silent") << QByteArray("V?") << Reply::none() << 4 << UnitError::NoReply
                                    << QByteArray("?\rU?\rV?\r");
}

void TestUnit::check()
{
    QFETCH(QByteArray, command);
    QFETCH(Reply, reply);
    QFETCH(int, failedStep);
    QFETCH(UnitError, error);
    QFETCH(QByteArray, sent);
    unit->script(command, reply);

    // A Kvt3Unit is built for each call over the shared line; the line's state is what carries
    // over between calls.
    const Kvt3Unit::Check check = Kvt3Unit(*line).checkConnection();
    QCOMPARE(check.failedStep, failedStep);
    QCOMPARE(check.error, error);
    QCOMPARE(check.ok(), failedStep == 0);
    if (check.ok())
        QCOMPARE(check.version, QByteArray("1.02"));
    // received() holds every byte the unit got, so an extra or repeated command fails here.
    QCOMPARE(unit->received(), sent);
}

void TestUnit::readRate_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("index");
    QTest::addColumn<UnitError>("error");
    // The second character is the index, 0–9 or upper-case A for 10; the first is ignored, so "xA"
    // gives 10. Lower case and non-ASCII bytes are rejected, and one character before the CR is
    // too short.
    QTest::newRow("5") << Reply{.bytes = "05\r"} << 5 << UnitError::None;
    QTest::newRow("A, first character ignored") << Reply{.bytes = "xA\r"} << 10 << UnitError::None;
    QTest::newRow("lower-case a") << Reply{.bytes = "0a\r"} << 0 << UnitError::UnexpectedReply;
    QTest::newRow("byte above 0x7F")
        << Reply{.bytes = "0\xb5\r"} << 0 << UnitError::UnexpectedReply;
    QTest::newRow("one character") << Reply{.bytes = "5\r"} << 0 << UnitError::ShortReply;
    // The rate read waits twice as long as the others.
    QTest::newRow("after 70 ms") << Reply{.bytes = "07\r", .delayMs = 70} << 7 << UnitError::None;
}

void TestUnit::readRate()
{
    QFETCH(Reply, reply);
    QFETCH(int, index);
    QFETCH(UnitError, error);
    // The unit answers on this thread, which a busy machine may keep off the
    // CPU past the reply's time: only that is run again.
    UnitResult<int> rate;
    // The unit is fetched through a lambda because afresh() replaces it between tries; an attempt
    // succeeds when the expected error comes back.
    KernelHoldWatch::runHeld([this]() -> ScriptedUnit & { return *unit; },
                             [&] {
                                 unit->script("F?", reply);
                                 rate = Kvt3Unit(*line).readRate();
                                 return rate.error == error;
                             },
                             [this] { return afresh(); });
    QCOMPARE(rate.error, error);
    if (rate.ok())
        QCOMPARE(rate.value, index);
    // Exactly one F? is sent, whatever the reply.
    QCOMPARE(unit->received(), QByteArray("F?\r"));
}

void TestUnit::writeRate_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<UnitError>("error");
    // The index goes out as one character, 0–9 or A; values outside 0–10 are refused before
    // anything is written.
    QTest::newRow("0") << 0 << QByteArray("F0\r") << UnitError::None;
    QTest::newRow("9") << 9 << QByteArray("F9\r") << UnitError::None;
    QTest::newRow("10 is A") << 10 << QByteArray("FA\r") << UnitError::None;
    QTest::newRow("11 refused unsent") << 11 << QByteArray() << UnitError::BadRequest;
    QTest::newRow("-1 refused unsent") << -1 << QByteArray() << UnitError::BadRequest;
}

void TestUnit::writeRate()
{
    QFETCH(int, index);
    QFETCH(QByteArray, sent);
    QFETCH(UnitError, error);
    QCOMPARE(Kvt3Unit(*line).writeRate(index), error);
    if (sent.isEmpty())
        QVERIFY(!QTest::qWaitFor([&] { return !unit->received().isEmpty(); }, 100));
    QCOMPARE(unit->received(), sent);
}

void TestUnit::readings_data()
{
    QTest::addColumn<Kvt3Unit::Reading>("reading");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("value") << Kvt3Unit::Reading::Value << QByteArray("M");
    QTest::newRow("peak max") << Kvt3Unit::Reading::PeakMax << QByteArray("PP");
    QTest::newRow("peak min") << Kvt3Unit::Reading::PeakMin << QByteArray("PM");
}

void TestUnit::readings()
{
    QFETCH(Kvt3Unit::Reading, reading);
    QFETCH(QByteArray, command);
    // Nine bytes: "+12", a zero byte, "4.56" and 0x03. The literal is split so that "\0" is not
    // read together with the following "4" as the octal escape "\04", and the length is passed
    // because of the embedded zero.
    unit->answer(command,
                 {.bytes = QByteArray("+12\0"
                                      "4.56\x03",
                                      9)});
    const Kvt3Unit::Value value = Kvt3Unit(*line).read(reading);
    QCOMPARE(value.error, UnitError::None);
    // All eight characters, the zero byte included: cutting is for display.
    QCOMPARE(value.payload,
             QByteArray("+12\0"
                        "4.56",
                        8));
    QCOMPARE(value.raw,
             QByteArray("+12\0"
                        "4.56\x03",
                        9));
    // The text stops at the zero byte.
    QCOMPARE(value.text, QStringLiteral("+12"));
    QCOMPARE(unit->received(), command + '\r');

    unit->clear();
    // Four characters before the CR instead of eight: ShortReply.
    unit->answer(command, {.bytes = "+1.5\r"});
    QCOMPARE(Kvt3Unit(*line).read(reading).error, UnitError::ShortReply);
}

void TestUnit::commands_data()
{
    QTest::addColumn<Kvt3Unit::Command>("command");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("shift on") << Kvt3Unit::Command::ShiftOn << QByteArray("ZS");
    QTest::newRow("shift off") << Kvt3Unit::Command::ShiftOff << QByteArray("ZR");
    QTest::newRow("peak start") << Kvt3Unit::Command::PeakHoldStart << QByteArray("PS");
    QTest::newRow("peak stop") << Kvt3Unit::Command::PeakHoldStop << QByteArray("PH");
    QTest::newRow("peak reset") << Kvt3Unit::Command::PeakHoldReset << QByteArray("PR");
}

void TestUnit::commands()
{
    QFETCH(Kvt3Unit::Command, command);
    QFETCH(QByteArray, text);
    // The first send gets the healthy unit's default answer and succeeds; once "ok" is scripted,
    // the same command gets UnexpectedReply, and both sends reach the unit.
    QCOMPARE(Kvt3Unit(*line).send(command), UnitError::None);
    unit->answer(text, {.bytes = "ok\r"});
    QCOMPARE(Kvt3Unit(*line).send(command), UnitError::UnexpectedReply);
    QCOMPARE(unit->received(), text + '\r' + text + '\r');
}

void TestUnit::noPortOrClosedPortIsNotOpen()
{
    // A line built without a port, next to the shared line whose port is then disconnected: both
    // give NotOpen.
    Kvt3Line none;
    QCOMPARE(Kvt3Unit(none).send(Kvt3Unit::Command::ShiftOn), UnitError::NotOpen);
    QCOMPARE(Kvt3Unit(none).checkConnection().error, UnitError::NotOpen);
    port->Disconnect();
    QCOMPARE(Kvt3Unit(*line).read(Kvt3Unit::Reading::Value).error, UnitError::NotOpen);
    QCOMPARE(Kvt3Unit(*line).readRate().error, UnitError::NotOpen);
}

void TestUnit::vanishingUnitIsLineLost()
{
    // The unit disappears as soon as M arrives; the read reports LineLost, and a later send on the
    // same line also gives LineLost rather than NotOpen.
    unit->answer("M", Reply::unplug());
    QCOMPARE(Kvt3Unit(*line).read(Kvt3Unit::Reading::Value).error, UnitError::LineLost);
    QCOMPARE(Kvt3Unit(*line).send(Kvt3Unit::Command::ShiftOn), UnitError::LineLost);
}

QTEST_GUILESS_MAIN(TestUnit)
#include "tst_unit.moc"
