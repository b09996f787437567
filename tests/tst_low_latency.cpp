// Low-latency mode on Connect: a pty has no serial settings and refuses it,
// which is noted in kvt3.serial and is no reason to fail the check.
#include "comm_port_driver.h"
#include "low_latency.h"
#include "serial_log_capture.h"
#include "window_fixture.h"

#include <fcntl.h>
#include <unistd.h>

// Each test gets a new WindowFixture from init and drops it in cleanup, so no window or scripted
// unit carries over from one test to the next.
class TestLowLatency : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup() { f.reset(); }

    void ptyRefusesIt();
    void refusedQuietlyAndTheCheckWorks_data();
    void refusedQuietlyAndTheCheckWorks();

private:
    std::unique_ptr<WindowFixture> f;
};

void TestLowLatency::initTestCase()
{
    // Capture starts once for the whole run, and init clears what it holds before each test.
    SerialLogCapture::start();
}

void TestLowLatency::init()
{
    f = std::make_unique<WindowFixture>();
    // The capture is cleared after the fixture is built, so anything logged while building it is
    // not seen by the checks.
    SerialLogCapture::clear();
}

void TestLowLatency::ptyRefusesIt()
{
    QVERIFY(f->unit->isReady());
    const QString pty = f->unit->link().slavePath();
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting on the line.
    const int fd = ::open(QFile::encodeName(pty).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const Kvt3LowLatency::Outcome outcome = Kvt3LowLatency::request(fd, pty);
    ::close(fd);
    // A pty refusing the mode counts as not offered, not as a failure.
    QCOMPARE(outcome, Kvt3LowLatency::Outcome::NotOffered);
    QVERIFY2(
        !SerialLogCapture::messages().filter(pty + ": low-latency mode not offered (").isEmpty(),
        qPrintable(SerialLogCapture::messages().join('\n')));
}

void TestLowLatency::refusedQuietlyAndTheCheckWorks_data()
{
    QTest::addColumn<bool>("slow");
    QTest::newRow("115200") << false;
    // The slow row ticks CheckBox1, and the port must then open at 38400 bit/s instead of 115200.
    QTest::newRow("38400") << true;
}

void TestLowLatency::refusedQuietlyAndTheCheckWorks()
{
    QFETCH(bool, slow);
    QVERIFY(f->unit->isReady());
    f->form->CheckBox1->setChecked(slow);
    QVERIFY(f->connect());
    QCOMPARE(f->status(), StatusText::connected());
    QCOMPARE(f->form->EditStatus->toolTip(), QString());
    // The connection check sends exactly these three commands, in this order.
    QCOMPARE(f->unit->received(), QByteArray("?\rU?\rV?\r"));
    QVERIFY(f->boxes->seen().isEmpty());

    const QString pty = f->unit->link().slavePath();
    const QStringList log = SerialLogCapture::messages();
    const QString joined = log.join('\n');
    // Asked for, refused, and the port opened all the same.
    const qsizetype refused = log.indexOf(QRegularExpression(
        "^" + QRegularExpression::escape(pty) + ": low-latency mode not offered \\(.+\\)$"));
    QVERIFY2(refused >= 0, qPrintable(joined));
    // Both lookups match whole log lines. Refused is already at least zero, so requiring opened to
    // be greater also fails when the open line is missing (index -1), and it proves the refusal
    // was logged before the open.
    const qsizetype opened
        = log.indexOf(QStringLiteral("%1 open at %2 bit/s").arg(pty).arg(slow ? 38400 : 115200));
    QVERIFY2(opened > refused, qPrintable(joined));
    QVERIFY2(log.filter("connect failed").isEmpty(), qPrintable(joined));
    QVERIFY2(log.filter("cannot open").isEmpty(), qPrintable(joined));
    // Measuring still works on the port.
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        f->form->CheckBox1->setChecked(slow);
                                        return f->connectAndStart()
                                            && f->waitWhileReadyForCommands("M", 2);
                                    }),
             f->checkReport().constData());
    QCOMPARE(f->controls(), ControlSets::Measuring);
}

QTEST_MAIN(TestLowLatency)
#include "tst_low_latency.moc"
