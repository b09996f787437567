// One exchange at a time on a line. Jobs: work that lands while a job runs
// waits for it, a run-if-idle meanwhile is skipped, and a close waits for the
// job. Sequences, against a scripted unit on a real pseudo-terminal: replies
// come from the event loop, a sequence ends at its first failure, jobs and
// sequences take turns, two lines are served at once, and several lines go on
// when all their replies come at once or when one of them is lost.
#include "comm_port_driver.h"
#include "kvt3_line.h"
#include "scripted_unit.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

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
    void everyLineGoesOnWhenAllRepliesComeAtOnce();
    void aLostLineEndsOnlyItsOwnSequence();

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
    // With `several`, the port reads as a recorder of several units does:
    // with no quick wait, each reply in its port's notification.
    std::unique_ptr<Kvt3Line> openLine(ScriptedUnit &on, TCommPortDriver &port,
                                       bool several = false)
    {
        if (several)
            port.setQuickWait(std::chrono::milliseconds::zero());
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

// Several units on their own lines, each a process's worth of state.
struct UnitOnLine
{
    explicit UnitOnLine(int com)
        : unit(com)
    { }
    ScriptedUnit unit;
    TCommPortDriver port;
    std::unique_ptr<Kvt3Line> line;
    std::unique_ptr<QSignalSpy> replied;
};

void TestLine::everyLineGoesOnWhenAllRepliesComeAtOnce()
{
    // Every unit's first reply is held and then written at once, so that
    // one pass of the event loop holds all of them: each line goes on with
    // its own next command and its own reply, however the others are served.
    std::vector<std::unique_ptr<UnitOnLine>> units;
    for (int com = 3; com <= 10; ++com) {
        auto &u = units.emplace_back(std::make_unique<UnitOnLine>(com));
        QVERIFY(u->unit.isReady());
        u->unit.behaveAsHealthyUnit();
        u->unit.answerNext("M", {.bytes = u->unit.nextValue('+') + '\r', .held = true});
        u->line = openLine(u->unit, u->port, true);
        QVERIFY(u->line);
        u->replied = std::make_unique<QSignalSpy>(u->line.get(), &Kvt3Line::replied);
    }
    for (int round = 0; round < 3; ++round) {
        for (auto &u : units) {
            u->unit.clear();
            if (round > 0)
                u->unit.answerNext("M", {.bytes = u->unit.nextValue('+') + '\r', .held = true});
            u->line->submit({query("M", 10s), query("PP", 10s), query("PM", 10s)});
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(units.begin(), units.end(),
                                   [](const auto &u) { return u->unit.isHolding(); });
            },
            30'000));
        for (auto &u : units)
            u->unit.release();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(units.begin(), units.end(),
                                   [&](const auto &u) { return u->replied->count() == round + 1; });
            },
            30'000));
        for (auto &u : units) {
            const auto replies = u->replied->constLast().at(1).value<QList<Kvt3Line::Reply>>();
            QCOMPARE(replies.size(), 3);
            for (const Kvt3Line::Reply &reply : replies)
                QVERIFY2(reply.ok(), unitErrorText(reply.error));
            QVERIFY(replies.at(0).payload.startsWith('+'));
            QVERIFY(replies.at(1).payload.startsWith('H'));
            QVERIFY(replies.at(2).payload.startsWith('L'));
            QCOMPARE(u->unit.received(), QByteArray("M\rPP\rPM\r"));
            QVERIFY(!u->line->isBusy());
        }
    }
}

void TestLine::aLostLineEndsOnlyItsOwnSequence()
{
    // One unit is unplugged when its second command of the sequence comes,
    // which went out straight from the notification of the first reply.
    std::vector<std::unique_ptr<UnitOnLine>> units;
    for (int com = 3; com <= 6; ++com) {
        auto &u = units.emplace_back(std::make_unique<UnitOnLine>(com));
        QVERIFY(u->unit.isReady());
        u->unit.behaveAsHealthyUnit();
        u->line = openLine(u->unit, u->port, true);
        QVERIFY(u->line);
        u->replied = std::make_unique<QSignalSpy>(u->line.get(), &Kvt3Line::replied);
    }
    UnitOnLine &lost = *units.at(1);
    lost.unit.answer("PP", Reply::unplug());
    QSignalSpy lineLost(&lost.port, &TCommPortDriver::lineLost);
    for (auto &u : units)
        u->line->submit({query("M", 10s), query("PP", 10s), query("PM", 10s)});
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(units.begin(), units.end(),
                               [](const auto &u) { return u->replied->count() == 1; });
        },
        30'000));
    for (auto &u : units) {
        const auto replies = u->replied->constFirst().at(1).value<QList<Kvt3Line::Reply>>();
        QVERIFY(!replies.isEmpty());
        QVERIFY2(replies.at(0).ok(), unitErrorText(replies.at(0).error));
        if (u.get() == &lost) {
            QCOMPARE(replies.size(), 2);
            QCOMPARE(replies.at(1).error, UnitError::LineLost);
            continue;
        }
        QCOMPARE(replies.size(), 3);
        QVERIFY2(replies.constLast().ok(), unitErrorText(replies.constLast().error));
        QCOMPARE(u->unit.received(), QByteArray("M\rPP\rPM\r"));
    }
    QVERIFY(lineLost.count() == 1 || lineLost.wait(30'000));
    QVERIFY(lost.port.isLineLost());
    QVERIFY(!lost.port.Connected());
    // The lost line takes its next sequence and fails it at once; the others
    // go on as before.
    for (auto &u : units)
        u->line->submit({query("M", 10s)});
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(units.begin(), units.end(),
                               [](const auto &u) { return u->replied->count() == 2; });
        },
        30'000));
    for (auto &u : units) {
        const auto replies = u->replied->constLast().at(1).value<QList<Kvt3Line::Reply>>();
        QCOMPARE(replies.size(), 1);
        if (u.get() == &lost)
            QCOMPARE(replies.at(0).error, UnitError::LineLost);
        else
            QVERIFY2(replies.at(0).ok(), unitErrorText(replies.at(0).error));
    }
    QCOMPARE(lineLost.count(), 1);
}

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
