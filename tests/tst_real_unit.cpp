// The healthy-unit cases against a real unit, when asked for:
//
//   KVT3_TEST_DEVICE=/dev/ttyUSB0 ./test -L device
//
// (KVT3_TEST_BAUD=38400 for a unit set to 38400 bit/s.) COM3 is linked to the
// device in a private config folder. Without the variable every case skips.
#include "comm_port_driver.h"
#include "window_fixture.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// Matches a whole displayed reading: a sign followed by exactly seven digits, points or spaces, as
// in "+0012.34".
const QRegularExpression Value(QStringLiteral("^[+-][0-9. ]{7}$"));

} // namespace

// Each case gets a fresh WindowFixture from init(), and cleanup() destroys it, so no connection or
// window state carries from one case to the next.
class TestRealUnit : public QObject
{
    Q_OBJECT
private slots:
    // A QSKIP here skips every case at once. Otherwise the device is reached through a link named
    // after the default COM port. Any old link is removed first, because QFile::link does not
    // replace an existing file.
    void initTestCase();
    void init();
    void cleanup() { f.reset(); }

    void check();
    void rateRead();
    void readings();
    void peakHold();
    void singleCommands_data();
    void singleCommands();

private:
    QString device;
    // Owned per case; null between cleanup() and the next init().
    std::unique_ptr<WindowFixture> f;
};

void TestRealUnit::initTestCase()
{
    device = qEnvironmentVariable("KVT3_TEST_DEVICE");
    if (device.isEmpty())
        QSKIP("set KVT3_TEST_DEVICE=/dev/ttyUSB0 (the unit's port) to run against a real unit");
    ScriptedUnit::useTemporaryConfigHome();
    const QString links = Kvt3PortMap::linkDirectory();
    const QString link = links + QLatin1Char('/') + Kvt3PortMap::comName(Kvt3PortMap::DefaultPort);
    QVERIFY(QDir().mkpath(links));
    QFile::remove(link);
    QVERIFY(QFile::link(QFileInfo(device).absoluteFilePath(), link));
}

void TestRealUnit::init()
{
    f = std::make_unique<WindowFixture>(WindowFixture::Unit::Elsewhere);
    // The checkbox is checked only when KVT3_TEST_BAUD is exactly "38400"; any other value, or
    // none, leaves it unchecked.
    f->form->CheckBox1->setChecked(qEnvironmentVariable("KVT3_TEST_BAUD") == "38400");
}

void TestRealUnit::check()
{
    // On failure, the message shows the status text and its tooltip.
    QVERIFY2(f->connect(), qPrintable(f->status() + " " + f->form->EditStatus->toolTip()));
    // The unit's own version, four characters as in "1.02".
    const QString before = StatusText::connected(QString());
    // The expected prefix is the connected text built with an empty version, so the four extra
    // characters that follow must be the unit's own version.
    QVERIFY2(f->status().startsWith(before), qPrintable(f->status()));
    QCOMPARE(f->status().size(), before.size() + 4);
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
    // An empty seen() list means no message box appeared while connecting.
    QVERIFY(f->boxes->seen().isEmpty());
    QVERIFY(f->form->ButtonStart->isEnabled());
}

void TestRealUnit::rateRead()
{
    QVERIFY(f->connect());
    // Clearing the selection to -1 first means a valid index afterwards can only come from the
    // read.
    f->form->ComboSPS->setCurrentIndex(-1);
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(f->status(), StatusText::RateRead);
    QVERIFY(f->form->ComboSPS->currentIndex() >= 0
            && f->form->ComboSPS->currentIndex() < Kvt3Rates::RateCount);
    QVERIFY(f->form->CommPort->Connected());
}

void TestRealUnit::readings()
{
    QVERIFY(f->connect());
    WindowFixture::click(f->form->ButtonStart);
    QCOMPARE(f->status(), StatusText::Measuring);
    QVERIFY(f->form->Timer1->isActive());
    // Ten ticks in a row, each with a value.
    QSignalSpy ticks(f->form->Timer1, &QTimer::timeout);
    // Waits for ten ticks or for the timer to stop, whichever happens first, so a failing unit
    // ends the wait early instead of running into the ceiling.
    QVERIFY(QTest::qWaitFor([&] { return ticks.count() >= 10 || !f->form->Timer1->isActive(); },
                            WindowFixture::CeilingMs));
    // A stopped timer here means a tick ended measuring; the status is printed to show why.
    QVERIFY2(f->form->Timer1->isActive(), qPrintable(f->status()));
    QCOMPARE(f->status(), StatusText::Measuring);
    QVERIFY2(Value.match(f->form->EditMain->text()).hasMatch(),
             qPrintable(f->form->EditMain->text()));
    // ButtonStart toggles: a second click stops the timer.
    WindowFixture::click(f->form->ButtonStart);
    QCOMPARE(f->status(), StatusText::Stopped);
    QVERIFY(!f->form->Timer1->isActive());
}

void TestRealUnit::peakHold()
{
    QVERIFY(f->connect());
    WindowFixture::click(f->form->ButtonStart);
    QVERIFY(f->form->Timer1->isActive());
    WindowFixture::click(f->form->ButtonPeakHoldON);
    QCOMPARE(f->status(), StatusText::PeakHoldStarted);
    // Both peak fields must show a full reading before their values are compared.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return Value.match(f->form->EditMax->text()).hasMatch()
                && Value.match(f->form->EditMin->text()).hasMatch();
        },
        WindowFixture::CeilingMs));
    QVERIFY(f->form->EditMax->text().toDouble() >= f->form->EditMin->text().toDouble());
    WindowFixture::click(f->form->ButtonPeakHoldReset);
    QCOMPARE(f->status(), StatusText::PeakHoldReset);
    WindowFixture::click(f->form->ButtonPeakHoldOFF);
    QCOMPARE(f->status(), StatusText::PeakHoldStopped);
    // Turning peak hold off leaves measuring running.
    QVERIFY(f->form->Timer1->isActive());
    WindowFixture::click(f->form->ButtonStart);
    QVERIFY(!f->form->Timer1->isActive());
}

void TestRealUnit::singleCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected");
    QTest::newRow("shift on") << "ButtonShiftON" << StatusText::ShiftOn;
    QTest::newRow("shift off") << "ButtonShiftOFF" << StatusText::ShiftOff;
    QTest::newRow("peak hold start") << "ButtonPeakHoldON" << StatusText::PeakHoldStarted;
    QTest::newRow("peak hold stop") << "ButtonPeakHoldOFF" << StatusText::PeakHoldStopped;
    QTest::newRow("peak hold reset") << "ButtonPeakHoldReset" << StatusText::PeakHoldReset;
}

void TestRealUnit::singleCommands()
{
    QFETCH(QString, button);
    QFETCH(QString, expected);
    QVERIFY(f->connect());
    // Looks the button up by its object name from the data row, so each row drives a different
    // command through the same steps.
    auto *b = f->form->findChild<QPushButton *>(button);
    QVERIFY(b);
    WindowFixture::click(b);
    QCOMPARE(f->status(), expected);
    // The form must still be ready, and a rate read must succeed, which shows that the command
    // left the link in step.
    QVERIFY(f->form->DeviceReady);
    // The unit still answers afterwards.
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(f->status(), StatusText::RateRead);
}

QTEST_MAIN(TestRealUnit)
#include "tst_real_unit.moc"
