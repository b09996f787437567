// COM numbers to devices.
#include "port_map.h"
#include "scripted_unit.h"

#include <QDir>
#include <QTest>

class TestPortMap : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { home = ScriptedUnit::useTemporaryConfigHome(); }
    void fixedTable_data();
    void fixedTable();
    void linkWins();

private:
    QString home;
};

void TestPortMap::fixedTable_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << 1 << "/dev/ttyS0";
    QTest::newRow("COM4") << 4 << "/dev/ttyS3";
    QTest::newRow("COM5") << 5 << "/dev/ttyUSB0";
    QTest::newRow("COM12") << 12 << "/dev/ttyUSB7";
    QTest::newRow("COM13") << 13 << "/dev/ttyACM0";
    QTest::newRow("COM20") << 20 << "/dev/ttyACM7";
    QTest::newRow("COM0") << 0 << QString();
    QTest::newRow("COM21") << 21 << QString();
}

void TestPortMap::fixedTable()
{
    QFETCH(int, number);
    QFETCH(QString, device);
    QCOMPARE(Kvt3PortMap::devicePathFor(number), device);
}

void TestPortMap::linkWins()
{
    QCOMPARE(Kvt3PortMap::linkDirectory(), home + "/KVT3_Demo/ports");
    QDir().mkpath(Kvt3PortMap::linkDirectory());
    const QString link = Kvt3PortMap::linkDirectory() + "/COM7";
    QVERIFY(QFile::link("/dev/null", link));
    QCOMPARE(Kvt3PortMap::devicePathFor(7), link);
    QString device;
    QVERIFY(Kvt3PortMap::resolveDevice(link, device));
    QCOMPARE(device, QString("/dev/null"));
    QVERIFY(!Kvt3PortMap::resolveDevice(home, device));
    QVERIFY(QFile::remove(link));
    // A dangling link still names the port, and resolving it fails.
    QVERIFY(QFile::link(home + "/gone", link));
    QCOMPARE(Kvt3PortMap::devicePathFor(7), link);
    QVERIFY(!Kvt3PortMap::resolveDevice(link, device));
    QFile::remove(link);
}

QTEST_APPLESS_MAIN(TestPortMap)
#include "tst_port_map.moc"
