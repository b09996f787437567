// The port held by another process: the connection check fails at opening the
// port, nothing goes out on the line, and once the other process lets go the
// next check works.
//
// The other process is this binary run again with --hold, so that it holds
// the device the way a given kind of program does.
#include "comm_port_driver.h"
#include "port_holder.h"
#include "window_fixture.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

class TestPortHeld : public QObject
{
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup();

    void checkFailsWhileAnotherProcessHoldsThePort_data();
    void checkFailsWhileAnotherProcessHoldsThePort();
    void anotherProcessCannotTakeThePortFromUs();

private:
    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<QProcess> holder;
};

void TestPortHeld::cleanup()
{
    if (holder && holder->state() != QProcess::NotRunning) {
        holder->kill();
        holder->waitForFinished(5000);
    }
    holder.reset();
    f.reset();
}

void TestPortHeld::checkFailsWhileAnotherProcessHoldsThePort_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("afterAGoodCheck");
    QTest::addColumn<bool>("killed");
    for (const char *how : {"port-object", "qt-terminal", "flock", "exclusive"}) {
        QTest::addRow("%s, first check", how) << QString(how) << false << false;
        QTest::addRow("%s, after a good check", how) << QString(how) << true << false;
        // A holder that crashes cleans up nothing itself.
        QTest::addRow("%s, holder killed", how) << QString(how) << false << true;
    }
}

void TestPortHeld::checkFailsWhileAnotherProcessHoldsThePort()
{
    QFETCH(QString, how);
    QFETCH(bool, afterAGoodCheck);
    QFETCH(bool, killed);
    QVERIFY(f->unit->isReady());
    QString editCom = ControlText::Blank;
    if (afterAGoodCheck) {
        // Measuring, then the unit is lost and the port closed; meanwhile
        // another program takes the port.
        QVERIFY2(WindowFixture::runHeld(f,
                                        [&] {
                                            if (!f->connectAndStart())
                                                return false;
                                            f->unit->answerNext("M", {.bytes = "NG\r"});
                                            return QTest::qWaitFor(
                                                       [&] { return !f->form->DeviceReady; },
                                                       WindowFixture::CeilingMs)
                                                && !f->form->CommPort;
                                        }),
                 f->checkReport().constData());
        QVERIFY(!f->form->CommPort);
        editCom = QStringLiteral("COM3 /115.2k baud");
    }
    f->unit->clear();

    holder = startHolder(how, f->unit->link().slavePath());
    QVERIFY(holder);
    QVERIFY(!f->connect());
    QCOMPARE(f->status(), StatusText::PortNotFound);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->CommPort);
    QVERIFY(!f->form->DeviceReady);
    QCOMPARE(f->form->EditCom->text(), editCom);
    QVERIFY(f->boxes->seen().isEmpty());
    QVERIFY(f->unit->received().isEmpty());
    QCOMPARE(holder->state(), QProcess::Running);

    // Trying again while it still holds changes nothing.
    QVERIFY(!f->connect());
    QCOMPARE(f->status(), StatusText::PortNotFound);

    if (killed) {
        holder->kill();
        QVERIFY(holder->waitForFinished(30'000));
    } else {
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(30'000));
        QCOMPARE(holder->exitCode(), 0);
    }
    // The link hears of the last close through its own event loop.
    QVERIFY(QTest::qWaitFor([&] { return !f->unit->link().isExclusive(); }, 30'000));

    QVERIFY(f->connect());
    QCOMPARE(f->status(), StatusText::connected());
    QCOMPARE(f->controls(), ControlSets::Connected);
    QCOMPARE(f->form->EditCom->text(), QStringLiteral("COM3 /115.2k baud"));
    QCOMPARE(f->unit->received(), QByteArray("?\rU?\rV?\r"));
}

void TestPortHeld::anotherProcessCannotTakeThePortFromUs()
{
    QVERIFY(f->connect());
    for (const char *how : {"port-object", "qt-terminal", "flock"}) {
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QCoreApplication::applicationFilePath(),
                    {"--hold", how, f->unit->link().slavePath()});
        QVERIFY(other.waitForFinished(5000));
        QVERIFY2(other.exitCode() == 1, how);
        QVERIFY(other.readAllStandardOutput().startsWith("cannot hold"));
    }
    // Still ours, and still working.
    f->unit->clear();
    WindowFixture::click(f->form->ButtonShiftON);
    QCOMPARE(f->status(), StatusText::ShiftOn);
    QCOMPARE(f->unit->received(), QByteArray("ZS\r"));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        return holdPort(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    TestPortHeld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_port_held.moc"
