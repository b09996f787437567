// One exchange at a time on a line. Jobs: work that lands while a job runs
// waits for it, a run-if-idle meanwhile is skipped, and a close waits for the
// job. Sequences, against a scripted unit on a real pseudo-terminal: replies
// come from the event loop, a sequence ends at its first failure, jobs and
// sequences take turns, and two lines are served at once.
#include "comm_port_driver.h"
#include "kvt3_line.h"
#include "scripted_unit.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(UnitError)

class TestLine : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void idleLineRunsAtOnce();
    void runDuringAJobRunsAfterIt();
    void runIfIdleIsSkippedWhileAnythingIsPending();
    void closeWaitsForTheRunningJob();
    void nothingStartsOnceClosed();

    void sequenceRepliesFromTheEventLoop();
    void sequenceEndsAtItsFirstFailure_data();
    void sequenceEndsAtItsFirstFailure();
    void jobWaitsForTheSequenceBeforeIt();
    void waitedExchangeWaitsForTheSequenceBeforeIt();
    void closeLetsTheRunningSequenceFinish();
    void twoLinesAreServedAtOnce();

private:
    // Runs `inside` as if it were dispatched during the job's wait.
    Kvt3Line::Job jobThatWaits(const QString &name, std::function<void()> inside = {})
    {
        return [this, name, inside] {
            log << name + ">";
            if (inside)
                inside();
            log << "<" + name;
        };
    }
    Kvt3Line::Job job(const QString &name)
    {
        return [this, name] {
            log << name;
        };
    }
    static Kvt3Line::Request query(const QByteArray &command, std::chrono::milliseconds timeout)
    {
        return {command, 8, {}, timeout};
    }
    std::unique_ptr<Kvt3Line> openLine(ScriptedUnit &on, TCommPortDriver &port)
    {
        port.SetPort(on.comNumber());
        if (!port.Connect())
            return nullptr;
        return std::make_unique<Kvt3Line>(&port);
    }

    QStringList log;
    std::unique_ptr<Kvt3Line> line;
    std::unique_ptr<QSignalSpy> drained;
};

void TestLine::init()
{
    log.clear();
    line = std::make_unique<Kvt3Line>();
    drained = std::make_unique<QSignalSpy>(line.get(), &Kvt3Line::drained);
}

void TestLine::cleanup()
{
    drained.reset();
    line.reset();
}

void TestLine::idleLineRunsAtOnce()
{
    line->run(job("a"));
    line->runIfIdle(job("tick"));
    QCOMPARE(log, (QStringList{"a", "tick"}));
    QVERIFY(!line->isBusy());
    QCOMPARE(drained->count(), 0);
}

void TestLine::runDuringAJobRunsAfterIt()
{
    bool busyInside = false;
    line->run(jobThatWaits("a", [&] {
        busyInside = line->isBusy();
        line->run(job("b"));
        line->run(job("a again"));
    }));
    QVERIFY(busyInside);
    QCOMPARE(log, (QStringList{"a>", "<a", "b", "a again"}));
    QVERIFY(!line->isBusy());
}

void TestLine::runIfIdleIsSkippedWhileAnythingIsPending()
{
    // Inside a running job.
    line->run(jobThatWaits("a", [&] { line->runIfIdle(job("tick 1")); }));
    // Inside a waiting job's own run the tick is skipped as well.
    line->run(jobThatWaits("a2", [&] {
        line->run(jobThatWaits("b", [&] { line->runIfIdle(job("tick 2")); }));
        line->runIfIdle(job("tick 3"));
    }));
    line->runIfIdle(job("tick 4"));
    QCOMPARE(log, (QStringList{"a>", "<a", "a2>", "<a2", "b>", "<b", "tick 4"}));
}

void TestLine::closeWaitsForTheRunningJob()
{
    bool mayCloseInside = true;
    line->run(jobThatWaits("a", [&] {
        line->run(job("b"));
        mayCloseInside = line->close();
        QCOMPARE(drained->count(), 0);
    }));
    QVERIFY(!mayCloseInside);
    // The waiting job was dropped, and drained() came once the job had ended.
    QCOMPARE(log, (QStringList{"a>", "<a"}));
    QCOMPARE(drained->count(), 1);
    QVERIFY(line->isClosed());
}

void TestLine::nothingStartsOnceClosed()
{
    QVERIFY(line->close());
    QSignalSpy replied(line.get(), &Kvt3Line::replied);
    line->run(job("a"));
    line->runIfIdle(job("tick"));
    line->submit({query("M", 50ms)});
    QVERIFY(!QTest::qWaitFor([&] { return !replied.isEmpty(); }, 100));
    QVERIFY(log.isEmpty());
    QCOMPARE(drained->count(), 0);
}

void TestLine::sequenceRepliesFromTheEventLoop()
{
    ScriptedUnit unit;
    QVERIFY(unit.isReady());
    unit.behaveAsHealthyUnit();
    unit.answer("M", {.bytes = "+0012.34\r"});
    unit.answer("PP", {.bytes = "+0099.00\r"});
    TCommPortDriver port;
    const auto on = openLine(unit, port);
    QVERIFY(on);
    QSignalSpy replied(on.get(), &Kvt3Line::replied);
    const quint64 ticket = on->submit({query("M", 10s), query("PP", 10s)});
    QCOMPARE(replied.count(), 0);
    QVERIFY(replied.wait(30'000));
    QCOMPARE(replied.count(), 1);
    QCOMPARE(replied.at(0).at(0).value<quint64>(), ticket);
    const auto replies = replied.at(0).at(1).value<QList<Kvt3Line::Reply>>();
    QVERIFY(!replies.isEmpty());
    QVERIFY2(replies.constLast().ok(), unitErrorText(replies.constLast().error));
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).payload, QByteArray("+0012.34"));
    QCOMPARE(replies.at(0).raw, QByteArray("+0012.34\r"));
    QCOMPARE(replies.at(1).payload, QByteArray("+0099.00"));
    QCOMPARE(unit.received(), QByteArray("M\rPP\r"));
    QVERIFY(!on->isBusy());
}

void TestLine::sequenceEndsAtItsFirstFailure_data()
{
    QTest::addColumn<Reply>("peakReply");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<UnitError>("error");
    QTest::addColumn<int>("timeoutMs");
    // A reply that is to come gets far more time than it takes; a missing or
    // short one is given up on sooner.
    QTest::newRow("no reply") << Reply::none() << QByteArray() << UnitError::NoReply << 200;
    QTest::newRow("short reply") << Reply{.bytes = "+12\r"} << QByteArray() << UnitError::ShortReply
                                 << 200;
    QTest::newRow("not the expected payload")
        << Reply{.bytes = "+0099.00\r"} << QByteArray("+0000.00") << UnitError::UnexpectedReply
        << 10'000;
}

void TestLine::sequenceEndsAtItsFirstFailure()
{
    QFETCH(Reply, peakReply);
    QFETCH(QByteArray, expected);
    QFETCH(UnitError, error);
    QFETCH(int, timeoutMs);
    ScriptedUnit unit;
    QVERIFY(unit.isReady());
    unit.behaveAsHealthyUnit();
    unit.script("PP", peakReply);
    TCommPortDriver port;
    const auto on = openLine(unit, port);
    QVERIFY(on);
    QSignalSpy replied(on.get(), &Kvt3Line::replied);
    on->submit({query("M", 10s),
                {"PP", 8, expected, std::chrono::milliseconds(timeoutMs)},
                query("PM", 10s)});
    QVERIFY(replied.wait(30'000));
    const auto replies = replied.at(0).at(1).value<QList<Kvt3Line::Reply>>();
    QVERIFY(!replies.isEmpty());
    QVERIFY2(replies.at(0).ok(), unitErrorText(replies.at(0).error));
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(1).error, error);
    QVERIFY(unit.receivesNothingFor(100));
    QCOMPARE(unit.received(), QByteArray("M\rPP\r"));
}

void TestLine::jobWaitsForTheSequenceBeforeIt()
{
    ScriptedUnit unit;
    QVERIFY(unit.isReady());
    unit.behaveAsHealthyUnit();
    unit.answer("M", {.bytes = "+0012.34\r", .delayMs = 200});
    TCommPortDriver port;
    const auto on = openLine(unit, port);
    QVERIFY(on);
    QSignalSpy replied(on.get(), &Kvt3Line::replied);
    on->submit({query("M", 10s)});
    bool ran = false;
    int repliesBefore = -1;
    on->run([&] {
        repliesBefore = int(replied.count());
        ran = on->exchange({{"V?", 4, {}, 10s}}).constFirst().ok();
    });
    QVERIFY(QTest::qWaitFor([&] { return ran; }, 30'000));
    QCOMPARE(repliesBefore, 1);
    QCOMPARE(unit.received(), QByteArray("M\rV?\r"));
}

void TestLine::waitedExchangeWaitsForTheSequenceBeforeIt()
{
    ScriptedUnit unit;
    QVERIFY(unit.isReady());
    unit.behaveAsHealthyUnit();
    unit.answer("M", {.bytes = "+0012.34\r", .delayMs = 200});
    TCommPortDriver port;
    const auto on = openLine(unit, port);
    QVERIFY(on);
    QSignalSpy replied(on.get(), &Kvt3Line::replied);
    on->submit({query("M", 10s)});
    const QList<Kvt3Line::Reply> got = on->exchange({{"U?", 4, "KVT3", 10s}});
    QCOMPARE(replied.count(), 1);
    QCOMPARE(got.size(), 1);
    QVERIFY(got.constFirst().ok());
    QCOMPARE(unit.received(), QByteArray("M\rU?\r"));
}

void TestLine::closeLetsTheRunningSequenceFinish()
{
    ScriptedUnit unit;
    QVERIFY(unit.isReady());
    unit.behaveAsHealthyUnit();
    // The reply waits until the line has been asked to close.
    unit.answer("M", {.bytes = "+0012.34\r", .held = true});
    TCommPortDriver port;
    const auto on = openLine(unit, port);
    QVERIFY(on);
    QSignalSpy replied(on.get(), &Kvt3Line::replied);
    QSignalSpy drainedOn(on.get(), &Kvt3Line::drained);
    QStringList order;
    connect(on.get(), &Kvt3Line::replied, this, [&] { order << "replied"; });
    connect(on.get(), &Kvt3Line::drained, this, [&] { order << "drained"; });
    on->submit({query("M", 10s), query("PP", 10s)});
    on->submit({query("PM", 10s)});
    QVERIFY(QTest::qWaitFor([&] { return unit.count("M") == 1; }, 30'000));
    QVERIFY(!on->close());
    unit.release();
    QVERIFY(drainedOn.wait(30'000));
    QCOMPARE(order, (QStringList{"replied", "drained"}));
    QCOMPARE(replied.at(0).at(1).value<QList<Kvt3Line::Reply>>().size(), 2);
    QVERIFY(unit.receivesNothingFor(100));
    QCOMPARE(unit.received(), QByteArray("M\rPP\r"));
}

void TestLine::twoLinesAreServedAtOnce()
{
    // The first unit answers only once the second has: its wait must not
    // hold the second line's reply.
    ScriptedUnit slow(3), quick(4);
    QVERIFY(slow.isReady() && quick.isReady());
    slow.behaveAsHealthyUnit();
    quick.behaveAsHealthyUnit();
    slow.answer("M", {.bytes = "+0000001\r", .held = true});
    quick.answer("M", {.bytes = "+0000002\r"});
    TCommPortDriver slowPort, quickPort;
    const auto slowLine = openLine(slow, slowPort);
    const auto quickLine = openLine(quick, quickPort);
    QVERIFY(slowLine && quickLine);
    QSignalSpy slowReplied(slowLine.get(), &Kvt3Line::replied);
    QSignalSpy quickReplied(quickLine.get(), &Kvt3Line::replied);
    slowLine->submit({query("M", 30s)});
    QVERIFY(QTest::qWaitFor([&] { return slow.count("M") == 1; }, 30'000));
    quickLine->submit({query("M", 30s)});
    QVERIFY(quickReplied.wait(30'000));
    QCOMPARE(slowReplied.count(), 0);
    QCOMPARE(quickReplied.at(0).at(1).value<QList<Kvt3Line::Reply>>().constFirst().payload,
             QByteArray("+0000002"));
    slow.release();
    QVERIFY(slowReplied.wait(30'000));
    QCOMPARE(slowReplied.at(0).at(1).value<QList<Kvt3Line::Reply>>().constFirst().payload,
             QByteArray("+0000001"));
}

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
