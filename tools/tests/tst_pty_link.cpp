#include "pty_link.h"
#include "raw_port.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Event-driven wait; the timeout only stops a broken run from hanging.
bool waitForCount(QSignalSpy &spy, int count)
{
    while (spy.size() < count) {
        if (!spy.wait(5000))
            return false;
    }
    return true;
}

bool linkExists(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

class TestPtyLink : public QObject
{
    Q_OBJECT
private slots:
    void linkSettingsAndCommands();
    void scheduledOutputKeepsItsOrder();
    void survivesReopenAndVanishes();
    void exclusiveModeEndsWithTheLastOtherOpener();
};

void TestPtyLink::linkSettingsAndCommands()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString linkPath = dir.filePath(QStringLiteral("a/b/COM3"));

    PtyLink link;
    QString error;
    QVERIFY2(link.open(&error), qPrintable(error));
    QVERIFY(link.isOpen());
    QVERIFY(link.slavePath().startsWith(QLatin1String("/dev/pts/")));
    QVERIFY2(link.linkAs(linkPath, &error), qPrintable(error));
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), link.slavePath());
    QVERIFY(!link.linkAs(linkPath, &error)); // exists already
    QVERIFY(!error.isEmpty());
    QCOMPARE(link.slaveBaudRate(), 9600); // ours, until the program sets its own

    RawPort port;
    QVERIFY(port.open(linkPath, B38400));
    // The program's line settings, seen through the kept descriptor.
    QCOMPARE(link.slaveBaudRate(), 38400);
    const termios tio = link.slaveTermios();
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QVERIFY(port.open(linkPath, B115200));
    QCOMPARE(link.slaveBaudRate(), 115200);

    // Commands end at each CR; a partial one waits for the rest.
    QSignalSpy commands(&link, &PtyLink::commandReceived);
    QSignalSpy bytes(&link, &PtyLink::bytesReceived);
    QVERIFY(port.write("M\rPP\rP"));
    QVERIFY(waitForCount(commands, 2));
    QVERIFY(port.write("M\r\rF\x41\r"));
    QVERIFY(waitForCount(commands, 5));
    QCOMPARE(commands.size(), 5);
    QList<QByteArray> seen;
    for (const QList<QVariant> &args : std::as_const(commands))
        seen << args.at(0).toByteArray();
    QCOMPARE(seen, (QList<QByteArray>{"M", "PP", "PM", "", "FA"}));
    QCOMPARE(link.received(), QByteArray("M\rPP\rPM\r\rFA\r"));
    QByteArray viaSignal;
    for (const QList<QVariant> &args : std::as_const(bytes))
        viaSignal += args.at(0).toByteArray();
    QCOMPARE(viaSignal, link.received());
    link.clearReceived();
    QCOMPARE(link.received(), QByteArray());

    // Bytes written by the program arrive unchanged: no echo, no CR/NL mapping.
    QSignalSpy sent(&link, &PtyLink::bytesSent);
    link.send(QByteArray("OK\r\n\0\xff", 6));
    QCOMPARE(port.read(6), QByteArray("OK\r\n\0\xff", 6));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("OK\r\n\0\xff", 6));
    QVERIFY(link.received().isEmpty());
}

void TestPtyLink::scheduledOutputKeepsItsOrder()
{
    PtyLink link;
    QVERIFY(link.open());
    RawPort port;
    QVERIFY(port.open(link.slavePath()));

    link.sendAfter(30ms, "a");
    link.sendAfter(30ms, "b");
    link.sendAfter(40ms, "c");
    link.sendAfter(40ms, "d");
    link.sendAfter(0ms, "e"); // scheduled last but due first
    link.send("now");
    QCOMPARE(port.read(8), QByteArray("noweabcd"));

    // Cancelled output never comes, even after later output.
    link.sendAfter(10ms, "x");
    link.sendAfter(15ms, "y");
    link.cancelPending();
    link.sendAfter(40ms, "z");
    link.send("w");
    QCOMPARE(port.read(2), QByteArray("wz"));

    // More than the pty holds while nobody reads: kept and sent in order
    // once the program reads again.
    QByteArray block(300 * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char('a' + i % 23);
    QSignalSpy sent(&link, &PtyLink::bytesSent);
    link.send(block);
    link.send("END");
    const QByteArray all = port.read(int(block.size()) + 3, 20000);
    QCOMPARE(all.size(), block.size() + 3);
    QVERIFY(all == block + "END");
    QByteArray sentBytes;
    for (const QList<QVariant> &args : std::as_const(sent))
        sentBytes += args.at(0).toByteArray();
    QVERIFY(sentBytes == all);
    QVERIFY(sent.size() > 2); // it did have to wait for room

    // A piece never leaves before its time.
    const qint64 start = monotonicNs();
    QList<qint64> arrivals;
    for (int i = 0; i < 3; ++i)
        link.sendAfter(20ms * (i + 1), QByteArray(1, char('0' + i)));
    QCOMPARE(port.read(3, 5000, &arrivals), QByteArray("012"));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(arrivals[i] - start >= qint64(20 * (i + 1)) * 1000000,
                 qPrintable(QString::number(i)));
}

void TestPtyLink::survivesReopenAndVanishes()
{
    QTemporaryDir dir;
    const QString linkPath = dir.filePath(QStringLiteral("COM4"));
    PtyLink link;
    QVERIFY(link.open());
    QVERIFY(link.linkAs(linkPath));
    const QString slave = link.slavePath();
    QSignalSpy commands(&link, &PtyLink::commandReceived);

    // The program closes and reopens its port; the link goes on working.
    for (int round = 0; round < 3; ++round) {
        RawPort port;
        QVERIFY(port.open(linkPath));
        QVERIFY(port.write(QByteArray::number(round) + '\r'));
        QVERIFY(waitForCount(commands, round + 1));
        QCOMPARE(commands.size(), round + 1);
        link.send("OK\r");
        QCOMPARE(port.read(3), QByteArray("OK\r"));
    }
    QCOMPARE(commands.at(2).at(0).toByteArray(), QByteArray("2"));

    // Unplugged while a reply is pending: the program sees a hang-up and
    // none of the pending bytes; link and device node are gone.
    RawPort port;
    QVERIFY(port.open(linkPath));
    link.sendAfter(20ms, "late\r");
    link.vanish();
    QVERIFY(!link.isOpen());
    QCOMPARE(link.slaveBaudRate(), 0);
    QVERIFY(!linkExists(linkPath));
    QVERIFY(!QFileInfo::exists(slave));
    QCOMPARE(port.readUntilHangup(), QByteArray());
    QVERIFY(port.hungUp());
    link.send("ignored");
    link.sendAfter(1ms, "ignored");

    // A link that is not ours any more is left alone; ours goes with us.
    {
        PtyLink other;
        QVERIFY(other.open());
        QVERIFY(other.linkAs(linkPath));
        {
            PtyLink mine;
            QVERIFY(mine.open());
            const QString mineLink = dir.filePath(QStringLiteral("COM5"));
            QVERIFY(mine.linkAs(mineLink));
            QVERIFY(QFile::remove(mineLink));
            QVERIFY(QFile::link(other.slavePath(), mineLink));
        }
        QVERIFY(linkExists(dir.filePath(QStringLiteral("COM5"))));
        QVERIFY(linkExists(linkPath));
    }
    QVERIFY(!linkExists(linkPath));
}

void TestPtyLink::exclusiveModeEndsWithTheLastOtherOpener()
{
    PtyLink link;
    QVERIFY(link.open());
    const QByteArray slave = QFile::encodeName(link.slavePath());
    for (int round = 0; round < 3; ++round) {
        const int first = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int second = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(first >= 0 && second >= 0);
        QCOMPARE(::ioctl(first, TIOCEXCL), 0);
        QVERIFY(link.isExclusive());

        // One descriptor is still open: the mode stays, as on a device.
        ::close(first);
        QTest::qWait(0);
        QVERIFY(!QTest::qWaitFor([&] { return !link.isExclusive(); }, 200));

        ::close(second);
        QVERIFY(QTest::qWaitFor([&] { return !link.isExclusive(); }, 30'000));
    }
}

QTEST_GUILESS_MAIN(TestPtyLink)
#include "tst_pty_link.moc"
