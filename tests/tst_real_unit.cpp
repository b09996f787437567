// The healthy-unit cases against a real unit, when asked for:
//
//   KVT3_TEST_DEVICE=/dev/ttyUSB0 ./test -L device
//
// (KVT3_TEST_BAUD=38400 for a unit set to 38400 bit/s.) COM3 is linked to the
// device in a private config folder. Without the variable every case skips.
#include "KVT3_Demo_Main.h"
#include "comm_port_driver.h"
#include "fonts.h"
#include "port_map.h"
#include "rate_codes.h"
#include "scripted_unit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

constexpr int WaitMs = 30'000;
const QRegularExpression Value(QStringLiteral("^[+-][0-9. ]{7}$"));

} // namespace

class TestRealUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void check();
    void rateRead();
    void readings();
    void peakHold();
    void singleCommands_data();
    void singleCommands();

private:
    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    bool connect();
    QString status() const { return form->EditStatus->text(); }

    QString device;
    std::unique_ptr<TFormMain> form;
    std::unique_ptr<BoxWatcher> boxes;
};

void TestRealUnit::initTestCase()
{
    device = qEnvironmentVariable("KVT3_TEST_DEVICE");
    if (device.isEmpty())
        QSKIP("set KVT3_TEST_DEVICE=/dev/ttyUSB0 (the unit's port) to run against a real unit");
    installFontSubstitutions();
    const QString links = ScriptedUnit::useTemporaryConfigHome() + "/KVT3_Demo/ports";
    QVERIFY(QDir().mkpath(links));
    QFile::remove(links + "/COM3");
    QVERIFY(QFile::link(QFileInfo(device).absoluteFilePath(), links + "/COM3"));
}

void TestRealUnit::init()
{
    form = std::make_unique<TFormMain>();
    boxes = std::make_unique<BoxWatcher>();
    form->show();
    form->CheckBox1->setChecked(qEnvironmentVariable("KVT3_TEST_BAUD") == "38400");
}

void TestRealUnit::cleanup()
{
    boxes.reset();
    form.reset();
}

bool TestRealUnit::connect()
{
    click(form->CheckBtn);
    return form->DeviceReady;
}

void TestRealUnit::check()
{
    QVERIFY2(connect(), qPrintable(status() + " " + form->EditStatus->toolTip()));
    QVERIFY2(status().startsWith(QStringLiteral("KVT3 ユニット接続確認できました : ")),
             qPrintable(status()));
    QCOMPARE(status().size(), QStringLiteral("KVT3 ユニット接続確認できました : ").size() + 4);
    QVERIFY(form->CommPort && form->CommPort->Connected());
    QVERIFY(boxes->seen().isEmpty());
    QVERIFY(form->ButtonStart->isEnabled());
}

void TestRealUnit::rateRead()
{
    QVERIFY(connect());
    form->ComboSPS->setCurrentIndex(-1);
    click(form->ButtonReadSetting);
    QCOMPARE(status(), QStringLiteral("計測周波数読出し完了 ..."));
    QVERIFY(form->ComboSPS->currentIndex() >= 0
            && form->ComboSPS->currentIndex() < Kvt3Rates::RateCount);
    QVERIFY(form->CommPort->Connected());
}

void TestRealUnit::readings()
{
    QVERIFY(connect());
    click(form->ButtonStart);
    QCOMPARE(status(), QStringLiteral("計測開始..."));
    QVERIFY(form->Timer1->isActive());
    // Ten ticks in a row, each with a value.
    QSignalSpy ticks(form->Timer1, &QTimer::timeout);
    QVERIFY(
        QTest::qWaitFor([&] { return ticks.count() >= 10 || !form->Timer1->isActive(); }, WaitMs));
    QVERIFY2(form->Timer1->isActive(), qPrintable(status()));
    QCOMPARE(status(), QStringLiteral("計測開始..."));
    QVERIFY2(Value.match(form->EditMain->text()).hasMatch(), qPrintable(form->EditMain->text()));
    click(form->ButtonStart);
    QCOMPARE(status(), QStringLiteral("計測停止..."));
    QVERIFY(!form->Timer1->isActive());
}

void TestRealUnit::peakHold()
{
    QVERIFY(connect());
    click(form->ButtonStart);
    QVERIFY(form->Timer1->isActive());
    click(form->ButtonPeakHoldON);
    QCOMPARE(status(), QStringLiteral("ピークホールド開始"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return Value.match(form->EditMax->text()).hasMatch()
                && Value.match(form->EditMin->text()).hasMatch();
        },
        WaitMs));
    QVERIFY(form->EditMax->text().toDouble() >= form->EditMin->text().toDouble());
    click(form->ButtonPeakHoldReset);
    QCOMPARE(status(), QStringLiteral("ピークホールドリセット"));
    click(form->ButtonPeakHoldOFF);
    QCOMPARE(status(), QStringLiteral("ピークホールド停止"));
    QVERIFY(form->Timer1->isActive());
    click(form->ButtonStart);
    QVERIFY(!form->Timer1->isActive());
}

void TestRealUnit::singleCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected");
    QTest::newRow("shift on") << "ButtonShiftON" << QStringLiteral("ゼロシフト設定");
    QTest::newRow("shift off") << "ButtonShiftOFF" << QStringLiteral("ゼロシフト解除");
    QTest::newRow("peak hold start") << "ButtonPeakHoldON" << QStringLiteral("ピークホールド開始");
    QTest::newRow("peak hold stop") << "ButtonPeakHoldOFF" << QStringLiteral("ピークホールド停止");
    QTest::newRow("peak hold reset")
        << "ButtonPeakHoldReset" << QStringLiteral("ピークホールドリセット");
}

void TestRealUnit::singleCommands()
{
    QFETCH(QString, button);
    QFETCH(QString, expected);
    QVERIFY(connect());
    auto *b = form->findChild<QPushButton *>(button);
    QVERIFY(b);
    click(b);
    QCOMPARE(status(), expected);
    QVERIFY(form->DeviceReady);
    // The unit still answers afterwards.
    click(form->ButtonReadSetting);
    QCOMPARE(status(), QStringLiteral("計測周波数読出し完了 ..."));
}

QTEST_MAIN(TestRealUnit)
#include "tst_real_unit.moc"
