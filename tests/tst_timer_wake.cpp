// The timerfd that wakes the event loop when a precise timer is due: armed
// while the timer runs, on the timer's own moments, and never after it.
#include "timer_wake.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <ctime>

namespace {

constexpr int CeilingMs = 10'000;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

class TestTimerWake : public QObject
{
    Q_OBJECT
private slots:
    void armedWhileTheTimerRunsAndNotAfter();
    void nothingToFollowWithoutARunningTimer();
    void ticksKeepToTheTimersSchedule();
    void wakesOnItsOwnAtTheMomentNeverBefore_data();
    void wakesOnItsOwnAtTheMomentNeverBefore();
    void cancelledWakeIsDisarmed();
};

void TestTimerWake::armedWhileTheTimerRunsAndNotAfter()
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    auto *wake = new TimerWake(&timer);
    QSignalSpy ticks(&timer, &QTimer::timeout);

    timer.start(20);
    wake->follow();
    QVERIFY(wake->isArmed());
    QVERIFY(QTest::qWaitFor([&] { return ticks.count() >= 3; }, CeilingMs));
    QVERIFY(wake->isArmed());

    timer.stop();
    // It notices at its next moment, and then stays quiet.
    QVERIFY(QTest::qWaitFor([&] { return !wake->isArmed(); }, CeilingMs));
    const int before = ticks.count();

    // Started again, it follows again.
    timer.start(20);
    wake->follow();
    QVERIFY(wake->isArmed());
    QVERIFY(QTest::qWaitFor([&] { return ticks.count() >= before + 2; }, CeilingMs));
}

void TestTimerWake::nothingToFollowWithoutARunningTimer()
{
    QTimer timer;
    TimerWake wake(&timer);
    wake.follow();
    QVERIFY(!wake.isArmed());
}

void TestTimerWake::ticksKeepToTheTimersSchedule()
{
    // The wake only adds moments at which the loop looks at its timers: each
    // tick still comes once a period, none early, none twice.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    auto *wake = new TimerWake(&timer);
    QList<qint64> times;
    connect(&timer, &QTimer::timeout, this, [&] { times.append(monotonicNs()); });
    const qint64 start = monotonicNs();
    timer.start(50);
    wake->follow();
    QVERIFY(QTest::qWaitFor([&] { return times.size() >= 10; }, CeilingMs));
    timer.stop();
    for (int i = 0; i < 10; ++i) {
        const qint64 due = start + qint64(i + 1) * 50'000'000;
        QVERIFY2(times.at(i) >= due, qPrintable(QString::number((times.at(i) - due) / 1e6)));
    }
}

void TestTimerWake::wakesOnItsOwnAtTheMomentNeverBefore_data()
{
    QTest::addColumn<qint64>("aheadNs"); // the moment, from now
    QTest::addColumn<qint64>("firstAheadNs"); // an earlier wakeAt() it replaces; 0: none
    QTest::newRow("ahead") << qint64(500'000'000) << qint64(0);
    QTest::newRow("past, at once") << qint64(-1'000'000'000) << qint64(0);
    QTest::newRow("a later one replaced") << qint64(400'000'000) << qint64(3'600'000'000'000);
    QTest::newRow("an earlier one replaced") << qint64(500'000'000) << qint64(1'000'000);
}

void TestTimerWake::wakesOnItsOwnAtTheMomentNeverBefore()
{
    QFETCH(qint64, aheadNs);
    QFETCH(qint64, firstAheadNs);
    TimerWake wake;
    QList<qint64> times;
    connect(&wake, &TimerWake::due, this, [&] { times.append(monotonicNs()); });
    const qint64 now = monotonicNs();
    QCOMPARE(TimerWake::now().count() >= now, true);
    if (firstAheadNs != 0)
        wake.wakeAt(std::chrono::nanoseconds(now + firstAheadNs));
    const qint64 moment = now + aheadNs;
    wake.wakeAt(std::chrono::nanoseconds(moment));
    // A moment already past has expired at once.
    QCOMPARE(wake.isArmed(), aheadNs > 0);
    QVERIFY(QTest::qWaitFor([&] { return !times.isEmpty(); }, CeilingMs));
    QVERIFY2(times.first() >= moment, qPrintable(QString::number((times.first() - moment) / 1e6)));
    // One moment, one wake: nothing left armed.
    QVERIFY(!wake.isArmed());
}

void TestTimerWake::cancelledWakeIsDisarmed()
{
    TimerWake wake;
    wake.wakeAt(TimerWake::now() + std::chrono::hours(1));
    QVERIFY(wake.isArmed());
    wake.cancel();
    QVERIFY(!wake.isArmed());
}

QTEST_GUILESS_MAIN(TestTimerWake)
#include "tst_timer_wake.moc"
