// One exchange at a time: clicks that land while an action runs wait for it,
// ticks that come due meanwhile are skipped, and a close waits for the action.
#include "exchange_gate.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <memory>

class TestExchangeGate : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void idleGateRunsAtOnce();
    void clickDuringAnActionRunsAfterIt();
    void deferredClickOnADisabledOrDeletedButtonIsDropped();
    void tickIsSkippedWhileAnythingIsPending();
    void closeWaitsForTheRunningAction();
    void nothingStartsOnceClosing();

private:
    // Runs `inside` as if it were dispatched during the action's wait.
    ExchangeGate::Action actionThatWaits(const QString &name, std::function<void()> inside = {})
    {
        return [this, name, inside] {
            log << name + ">";
            if (inside)
                inside();
            log << "<" + name;
        };
    }
    ExchangeGate::Action action(const QString &name)
    {
        return [this, name] {
            log << name;
        };
    }

    QStringList log;
    int closes = 0;
    std::unique_ptr<ExchangeGate> gate;
    std::unique_ptr<QPushButton> a, b;
};

void TestExchangeGate::init()
{
    log.clear();
    closes = 0;
    gate = std::make_unique<ExchangeGate>([this] { ++closes; });
    a = std::make_unique<QPushButton>("a");
    b = std::make_unique<QPushButton>("b");
}

void TestExchangeGate::idleGateRunsAtOnce()
{
    gate->click(a.get(), action("a"));
    gate->tick(action("tick"));
    QCOMPARE(log, (QStringList{"a", "tick"}));
    QVERIFY(!gate->isRunning());
    QCOMPARE(closes, 0);
}

void TestExchangeGate::clickDuringAnActionRunsAfterIt()
{
    bool runningInside = false;
    gate->click(a.get(), actionThatWaits("a", [&] {
                    runningInside = gate->isRunning();
                    gate->click(b.get(), action("b"));
                    gate->click(a.get(), action("a again"));
                    QCOMPARE(gate->deferredCount(), 2);
                }));
    QVERIFY(runningInside);
    QCOMPARE(log, (QStringList{"a>", "<a", "b", "a again"}));
    QCOMPARE(gate->deferredCount(), 0);
    QVERIFY(!gate->isRunning());
}

void TestExchangeGate::deferredClickOnADisabledOrDeletedButtonIsDropped()
{
    gate->click(a.get(), actionThatWaits("a", [&] {
                    gate->click(b.get(), action("b"));
                    gate->click(a.get(), action("a again"));
                    // The handler that runs now switches to a set without b,
                    // and a goes away altogether.
                    b->setEnabled(false);
                    a.reset();
                }));
    QCOMPARE(log, (QStringList{"a>", "<a"}));
    QCOMPARE(gate->deferredCount(), 0);
}

void TestExchangeGate::tickIsSkippedWhileAnythingIsPending()
{
    // Inside a running action.
    gate->click(a.get(), actionThatWaits("a", [&] { gate->tick(action("tick 1")); }));
    // Inside a deferred click's wait the tick is skipped as well.
    gate->click(a.get(), actionThatWaits("a2", [&] {
                    gate->click(b.get(),
                                actionThatWaits("b", [&] { gate->tick(action("tick 2")); }));
                    gate->tick(action("tick 3"));
                }));
    gate->tick(action("tick 4"));
    QCOMPARE(log, (QStringList{"a>", "<a", "a2>", "<a2", "b>", "<b", "tick 4"}));
}

void TestExchangeGate::closeWaitsForTheRunningAction()
{
    bool mayCloseInside = true;
    gate->click(a.get(), actionThatWaits("a", [&] {
                    gate->click(b.get(), action("b"));
                    mayCloseInside = gate->close();
                    QCOMPARE(closes, 0);
                }));
    QVERIFY(!mayCloseInside);
    // The deferred click was dropped, and the window was closed again once.
    QCOMPARE(log, (QStringList{"a>", "<a"}));
    QCOMPARE(closes, 1);
}

void TestExchangeGate::nothingStartsOnceClosing()
{
    QVERIFY(gate->close());
    gate->click(a.get(), action("a"));
    gate->tick(action("tick"));
    QVERIFY(log.isEmpty());
    QCOMPARE(closes, 0);
}

QTEST_MAIN(TestExchangeGate)
#include "tst_exchange_gate.moc"
