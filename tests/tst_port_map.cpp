// COM numbers to devices.
#include "port_map.h"
#include "scripted_unit.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

class TestPortMap : public QObject
{
    Q_OBJECT
private slots:
    // Every test here works under the temporary config home this returns, so the link directory is
    // always home + "/KVT3_Demo/ports", as linkWins checks.
    void initTestCase() { home = ScriptedUnit::useTemporaryConfigHome(); }
    void fixedTable_data();
    void fixedTable();
    void linkWins();
    void refused_data();
    void refused();
    void serialNodeAccepted();

private:
    QString home;
};

// The rows pin the fixed table: COM1 to COM4 are ttyS0 to ttyS3, COM5 to COM12 are ttyUSB0 to
// ttyUSB7, and COM13 to COM20 are ttyACM0 to ttyACM7. For example, COM12 is the eighth USB entry,
// ttyUSB7. Numbers outside 1 to 20 give an empty path.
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

// A COMn link in the link directory overrides the fixed table. devicePathFor returns the link
// itself, not its target, and only resolveDevice follows it.
void TestPortMap::linkWins()
{
    QCOMPARE(Kvt3PortMap::linkDirectory(), home + "/KVT3_Demo/ports");
    // The temporary config home starts empty, so the link directory must be made before a link can
    // go into it.
    QDir().mkpath(Kvt3PortMap::linkDirectory());
    const QString link = Kvt3PortMap::linkDirectory() + "/COM7";
    QVERIFY(QFile::link("/dev/null", link));
    QCOMPARE(Kvt3PortMap::devicePathFor(7), link);
    QString device;
    QVERIFY(Kvt3PortMap::resolveDevice(link, device));
    QCOMPARE(device, QString("/dev/null"));
    // A folder is not a device, so resolving it fails.
    QVERIFY(!Kvt3PortMap::resolveDevice(home, device));
    QVERIFY(QFile::remove(link));
    // A dangling link still names the port, and resolving it fails.
    QVERIFY(QFile::link(home + "/gone", link));
    QCOMPARE(Kvt3PortMap::devicePathFor(7), link);
    QVERIFY(!Kvt3PortMap::resolveDevice(link, device));
    QFile::remove(link);
}

// The @node rows show that 5:1 and the whole range 4:1 to 4:63 are refused. serialNodeAccepted
// shows that 4:64, just past that range, is accepted.
void TestPortMap::refused_data()
{
    QTest::addColumn<QString>("target"); // what the link points to; "@node:MAJ:MIN" makes one
    QTest::addColumn<QString>("reason");
    QTest::newRow("controlling terminal") << "/dev/tty"
                                          << "is the controlling terminal";
    QTest::newRow("pty multiplexer") << "/dev/ptmx"
                                     << "is the pseudo-terminal multiplexer";
    QTest::newRow("console") << "@node:5:1"
                             << "is the system console";
    QTest::newRow("virtual console") << "@node:4:1"
                                     << "is a virtual console";
    QTest::newRow("last virtual console") << "@node:4:63"
                                          << "is a virtual console";
    QTest::newRow("link loop") << "@loop"
                               << "is a link loop";
    QTest::newRow("dangling") << "@gone"
                              << "does not exist";
    QTest::newRow("folder") << "@home"
                            << "is not a character device";
}

void TestPortMap::refused()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QDir().mkpath(Kvt3PortMap::linkDirectory());
    const QString link = Kvt3PortMap::linkDirectory() + "/COM8";
    // This clears a COM8 link left by an earlier row, since QFile::link fails when the name
    // already exists.
    QFile::remove(link);
    if (target.startsWith("@node:")) {
        const QStringList numbers = target.split(':');
        const QString node = home + "/node";
        QFile::remove(node);
        // Making device nodes needs privilege, so the row is skipped rather than failed where
        // mknod is refused.
        if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600,
                    makedev(numbers.at(1).toUInt(), numbers.at(2).toUInt()))
            != 0)
            QSKIP("cannot make device nodes here");
        target = node;
    } else if (target == "@loop") {
        target = Kvt3PortMap::linkDirectory() + "/COM9";
        QFile::remove(target);
        QVERIFY(QFile::link(link, target));
    } else if (target == "@gone") {
        target = home + "/gone";
    } else if (target == "@home") {
        target = home;
    }
    QVERIFY(QFile::link(target, link));

    // The preset value shows that a refused resolve leaves the out parameter as it was.
    QString device = "untouched";
    QString why;
    // Going through devicePathFor(8) exercises the link lookup, not just resolveDevice on a raw
    // path.
    QVERIFY(!Kvt3PortMap::resolveDevice(Kvt3PortMap::devicePathFor(8), device, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));
    QCOMPARE(device, QString("untouched"));
    QFile::remove(link);
    QFile::remove(Kvt3PortMap::linkDirectory() + "/COM9");
}

void TestPortMap::serialNodeAccepted()
{
    // 4:64 is /dev/ttyS0, the first serial line right after the virtual consoles.
    if (::geteuid() != 0)
        QSKIP("needs root to make a device node");
    const QString node = home + "/ttyS0";
    QFile::remove(node);
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, makedev(4, 64)) != 0)
        QSKIP(qPrintable(QStringLiteral("cannot make a device node: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    QDir().mkpath(Kvt3PortMap::linkDirectory());
    const QString link = Kvt3PortMap::linkDirectory() + "/COM8";
    QFile::remove(link);
    QVERIFY(QFile::link(node, link));

    QString device;
    QString why;
    QVERIFY2(Kvt3PortMap::resolveDevice(Kvt3PortMap::devicePathFor(8), device, &why),
             qPrintable(why));
    // The accepted device is the node's canonical path, reached by following the link, not the
    // link's own name.
    QCOMPARE(device, QFileInfo(node).canonicalFilePath());
    QFile::remove(link);
    QFile::remove(node);
}

QTEST_APPLESS_MAIN(TestPortMap)
#include "tst_port_map.moc"
