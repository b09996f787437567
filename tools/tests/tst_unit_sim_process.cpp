// The real kvt3-unit-sim binary, driven through the device it links, the way
// KVT3_Demo meets it.

#include "raw_port.h"
#include "sim_process.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

// The reading reply: sign, four digits, point, two decimals, as UnitModel formats it.
const QString ReadingPattern = QStringLiteral("[+-]\\d{4}\\.\\d{2}");

// lstat sees the link itself, so a link whose pty is already gone still counts as existing.
bool linkExists(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The whole reply must match. Latin-1 keeps each byte as one character.
bool matches(const QString &pattern, const QByteArray &bytes)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
        .match(QString::fromLatin1(bytes))
        .hasMatch();
}

// A simulator in the test's folder: COMn linked in `linkDir`.
SimOptions simOn(const QString &linkDir, int com, const QStringList &extra = {})
{
    // Fields not named keep their SimOptions defaults.
    return {.com = com, .linkDir = linkDir, .extra = extra};
}

} // namespace

class TestUnitSimProcess : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void handshakeReadingAndLog();
    void piecemealReplyKeepsItsGaps();
    void lineNoiseToggles();
    void endings_data();
    void endings();
    void refusesAnExistingLink();

private:
    // Each test function gets a fresh folder from init; replacing the pointer deletes the previous
    // folder and its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestUnitSimProcess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestUnitSimProcess::handshakeReadingAndLog()
{
    const QString logPath = m_dir->filePath(QStringLiteral("sim.log"));
    SimProcess sim;
    // The ports subfolder is not created by the test; start must still put COM4 inside it.
    SimOptions options = simOn(m_dir->filePath(QStringLiteral("ports")), 4);
    options.logPath = logPath;
    QVERIFY2(sim.start(options), qPrintable(sim.errorString()));
    QCOMPARE(sim.linkPath(), m_dir->filePath(QStringLiteral("ports/COM4")));
    QCOMPARE(QFileInfo(sim.linkPath()).symLinkTarget(), sim.ptyPath());

    RawPort port;
    QVERIFY(port.open(sim.linkPath()));
    const struct
    {
        QByteArray command;
        // Payload plus the CR: a reading of 8 characters gives 9.
        int length; // terminator included
        QString payload;
    } exchanges[] = {
        {"?", 3, "OK"},  {"U?", 5, "KVT3"}, {"V?", 5, "\\d\\.\\d\\d"}, {"F?", 3, "F0"},
        {"FA", 3, "OK"}, {"F?", 3, "FA"},   {"M", 9, ReadingPattern},  {"Q", 3, "NG"},
    };
    QStringList expectedLog;
    for (const auto &exchange : exchanges) {
        QVERIFY(port.write(exchange.command + '\r'));
        const QByteArray reply = port.read(exchange.length);
        QVERIFY2(matches(exchange.payload + QLatin1Char('\r'), reply), reply.constData());
        // The command is regex-escaped so ? is literal. In the log the terminator appears as the
        // text \x0d, which the doubled escaping turns into a pattern matching one backslash.
        expectedLog << QStringLiteral("RX ")
                + QRegularExpression::escape(QString::fromLatin1(exchange.command))
                    << QStringLiteral("TX ") + exchange.payload + QStringLiteral("\\\\x0d");
    }

    QCOMPARE(sim.stop(), 0);
    QVERIFY(!linkExists(sim.linkPath()));

    // The log as written, line by line, and as the suite's parser reads it.
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Splitting text that ends in a newline leaves one empty last element.
    QCOMPARE(lines.size(), expectedLog.size() + 1); // ends in a newline
    qint64 previous = 0;
    for (int i = 0; i < expectedLog.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        QVERIFY2(matches(QStringLiteral("\\d+ ") + expectedLog[i], lines[i]), qPrintable(line));
        // The first field is a time stamp that must never go down.
        const qint64 at = line.section(QLatin1Char(' '), 0, 0).toLongLong();
        QVERIFY(at >= previous);
        previous = at;
    }
    QList<QByteArray> commands;
    for (const auto &exchange : exchanges)
        commands << exchange.command;
    // Commands are recorded without their CR; replies keep theirs.
    QCOMPARE(sim.received(), commands);
    QCOMPARE(sim.sent().size(), commands.size());
    QCOMPARE(sim.sent().first(), QByteArray("OK\r"));
}

void TestUnitSimProcess::piecemealReplyKeepsItsGaps()
{
    SimProcess sim;
    QVERIFY(sim.start(simOn(m_dir->path(), 5,
                            {QStringLiteral("--piece-gap-ms"), QStringLiteral("40"),
                             QStringLiteral("--delay-ms"), QStringLiteral("25")})));
    RawPort port;
    QVERIFY(port.open(sim.linkPath()));
    // Taken before the write, so every measured interval includes the full planned wait.
    const qint64 sentAt = monotonicNs();
    QVERIFY(port.write("U?\r"));
    QList<qint64> arrivals;
    QCOMPARE(port.read(5, 5000, &arrivals), QByteArray("KVT3\r"));
    // Lower bounds only: no byte may come before its planned time.
    for (int i = 0; i < 5; ++i) {
        // Byte i is due no sooner than 25 + 40·i ms; the CR, byte 4, is due at 185 ms or later.
        const qint64 earliestNs = qint64(25 + 40 * i) * 1000000;
        QVERIFY2(
            arrivals[i] - sentAt >= earliestNs,
            qPrintable(QStringLiteral("byte %1 after %2 ns").arg(i).arg(arrivals[i] - sentAt)));
    }
    QCOMPARE(sim.stop(), 0);
}

void TestUnitSimProcess::lineNoiseToggles()
{
    SimProcess sim;
    QVERIFY(sim.start(simOn(m_dir->path(), 6)));
    RawPort port;
    QVERIFY(port.open(sim.linkPath()));

    sim.signal(SIGUSR1);
    // The test waits for the simulator's message before writing, so the toggle is already in
    // effect for the next command.
    QVERIFY(sim.waitForMessage("line noise on"));
    QVERIFY(port.write("?\r"));
    // Four extra bytes come ahead of the clean three-byte reply.
    const QByteArray noisy = port.read(7);
    QCOMPARE(noisy.size(), 7);
    QVERIFY(noisy.endsWith("OK\r"));
    QVERIFY(noisy.left(4) != "OK\r?"); // not just a clean reply shifted

    sim.signal(SIGUSR1);
    QVERIFY(sim.waitForMessage("line noise off"));
    QVERIFY(port.write("?\r"));
    QCOMPARE(port.read(3), QByteArray("OK\r"));

    QCOMPARE(sim.stop(), 0);
}

void TestUnitSimProcess::endings_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("commands"); // sent at once
    QTest::addColumn<int>("readBeforeSignal"); // bytes to wait for first
    QTest::addColumn<int>("signo"); // 0: none
    QTest::addColumn<QString>("receivedPattern"); // everything up to the hang-up

    // Each of these signals must end the simulator after its reply: hang-up, exit code 0, and link
    // and pty removed.
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGUSR2}) {
        QTest::addRow("%s", strsignal(signo))
            << QStringList() << QByteArray("?\r") << 3 << signo << QStringLiteral("OK\r");
    }
    QTest::newRow("vanish after 2 readings")
        << QStringList{QStringLiteral("--vanish-after"), QStringLiteral("2"),
                       QStringLiteral("--vanish-grace-ms"), QStringLiteral("300")}
        << QByteArray("M\rM\rM\r") << 0 << 0 << QStringLiteral("(%1\r){2}").arg(ReadingPattern);
    // The second reading stops after its sign and three digits.
    QTest::newRow("vanish mid reply")
        << QStringList{QStringLiteral("--vanish-mid-reply"), QStringLiteral("2"),
                       QStringLiteral("--vanish-grace-ms"), QStringLiteral("300")}
        << QByteArray("M\rM\r") << 0 << 0 << ReadingPattern + QStringLiteral("\r[+-]\\d{3}");
    // The 400 ms delay keeps the reply pending when SIGUSR2 arrives, so nothing at all may come
    // before the hang-up.
    QTest::newRow("vanish with replies pending")
        << QStringList{QStringLiteral("--delay-ms"), QStringLiteral("400")} << QByteArray("?\r")
        << 0 << SIGUSR2 << QString();
}

void TestUnitSimProcess::endings()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, commands);
    QFETCH(int, readBeforeSignal);
    QFETCH(int, signo);
    QFETCH(QString, receivedPattern);

    SimProcess sim;
    QVERIFY(sim.start(simOn(m_dir->path(), 7, options)));
    RawPort port;
    QVERIFY(port.open(sim.linkPath()));
    QVERIFY(port.write(commands));
    // For rows with 0 this returns at once, empty.
    QByteArray received = port.read(readBeforeSignal);
    if (signo)
        sim.signal(signo);
    // The longer guard covers the 300 ms grace rows and the delayed reply.
    received += port.readUntilHangup(10000);
    QVERIFY(port.hungUp());
    QVERIFY2(matches(receivedPattern, received), received.constData());
    QVERIFY(sim.waitForExit());
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!linkExists(sim.linkPath()));
    QVERIFY(!QFileInfo::exists(sim.ptyPath()));
}

void TestUnitSimProcess::refusesAnExistingLink()
{
    SimProcess first;
    QVERIFY(first.start(simOn(m_dir->path(), 8)));

    SimProcess second;
    // COM8 is taken, so the second start fails: exit code 2, nothing on stdout, and the reason on
    // stderr.
    QVERIFY(!second.start(simOn(m_dir->path(), 8)));
    QVERIFY(second.waitForExit());
    QCOMPARE(second.exitCode(), 2);
    QVERIFY(second.standardOutput().isEmpty());
    QVERIFY(second.standardError().contains("exists already"));
    QCOMPARE(QFileInfo(first.linkPath()).symLinkTarget(), first.ptyPath());

    SimProcess replacing;
    // --replace takes over the existing link and points it at the newcomer's pty.
    QVERIFY(replacing.start(simOn(m_dir->path(), 8, {QStringLiteral("--replace")})));
    QCOMPARE(QFileInfo(replacing.linkPath()).symLinkTarget(), replacing.ptyPath());
    RawPort port;
    QVERIFY(port.open(replacing.linkPath()));
    QVERIFY(port.write("?\r"));
    QCOMPARE(port.read(3), QByteArray("OK\r"));

    // The first one must not take the newcomer's link with it.
    QCOMPARE(first.stop(), 0);
    QCOMPARE(QFileInfo(replacing.linkPath()).symLinkTarget(), replacing.ptyPath());
    QCOMPARE(replacing.stop(), 0);
    QVERIFY(!linkExists(replacing.linkPath()));
}

QTEST_GUILESS_MAIN(TestUnitSimProcess)
#include "tst_unit_sim_process.moc"
