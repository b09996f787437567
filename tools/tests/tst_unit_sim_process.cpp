// The real kvt3-unit-sim binary, driven through the device it links, the way
// KVT3_Demo meets it.

#include "raw_port.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

const QString ReadingPattern = QStringLiteral("[+-]\\d{4}\\.\\d{2}");

bool linkExists(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool matches(const QString &pattern, const QByteArray &bytes)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
        .match(QString::fromLatin1(bytes))
        .hasMatch();
}

class Sim
{
public:
    explicit Sim(const QString &linkDir)
        : m_linkDir(linkDir)
    { }
    ~Sim()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts the simulator and waits for its one start-up line.
    bool start(int com, const QStringList &options)
    {
        m_process.setProgram(QStringLiteral(KVT3_UNIT_SIM_PATH));
        m_process.setArguments(QStringList{QStringLiteral("--com"), QString::number(com),
                                           QStringLiteral("--link-dir"), m_linkDir}
                               + options);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        const QString line = QString::fromLocal8Bit(m_process.readLine()).chopped(1);
        m_linkPath = QDir(m_linkDir).filePath(QStringLiteral("COM%1").arg(com));
        const QRegularExpressionMatch m
            = QRegularExpression(
                  QStringLiteral("^kvt3-unit-sim: COM(\\d+) -> (/dev/pts/\\d+) \\((.*)\\)$"))
                  .match(line);
        if (!m.hasMatch() || m.captured(1).toInt() != com || m.captured(3) != m_linkPath) {
            qWarning("unexpected start-up line: %s", qPrintable(line));
            return false;
        }
        m_ptsPath = m.captured(2);
        return true;
    }

    // Exit code, or -1 if it crashed or did not end.
    int finish()
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(10000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    void signal(int signo) { ::kill(pid_t(m_process.processId()), signo); }

    // Waits until the simulator reports `text` on stderr.
    bool waitForStderr(const QString &text)
    {
        m_process.setReadChannel(QProcess::StandardError);
        bool seen = false;
        for (;;) {
            m_stderr += QString::fromLocal8Bit(m_process.readAll());
            seen = m_stderr.contains(text);
            if (seen || !m_process.waitForReadyRead(10000))
                break;
        }
        m_process.setReadChannel(QProcess::StandardOutput);
        return seen;
    }

    QString linkPath() const { return m_linkPath; }
    QString ptsPath() const { return m_ptsPath; }

private:
    QString m_linkDir;
    QString m_linkPath;
    QString m_ptsPath;
    QString m_stderr;
    QProcess m_process;
};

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
    Sim sim(m_dir->filePath(QStringLiteral("ports")));
    QVERIFY(sim.start(4, {QStringLiteral("--log"), logPath}));
    QCOMPARE(QFileInfo(sim.linkPath()).symLinkTarget(), sim.ptsPath());

    RawPort port;
    QVERIFY(port.open(sim.linkPath()));
    const struct
    {
        QByteArray command;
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
        expectedLog << QStringLiteral("RX ")
                + QRegularExpression::escape(QString::fromLatin1(exchange.command))
                    << QStringLiteral("TX ") + exchange.payload + QStringLiteral("\\\\x0d");
    }

    sim.signal(SIGTERM);
    QCOMPARE(sim.finish(), 0);
    QVERIFY(!linkExists(sim.linkPath()));

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QCOMPARE(lines.size(), expectedLog.size() + 1); // ends in a newline
    qint64 previous = 0;
    for (int i = 0; i < expectedLog.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        QVERIFY2(matches(QStringLiteral("\\d+ ") + expectedLog[i], lines[i]), qPrintable(line));
        const qint64 at = line.section(QLatin1Char(' '), 0, 0).toLongLong();
        QVERIFY(at >= previous);
        previous = at;
    }
}

void TestUnitSimProcess::piecemealReplyKeepsItsGaps()
{
    Sim sim(m_dir->path());
    QVERIFY(sim.start(5,
                      {QStringLiteral("--piece-gap-ms"), QStringLiteral("40"),
                       QStringLiteral("--delay-ms"), QStringLiteral("25")}));
    RawPort port;
    QVERIFY(port.open(sim.linkPath()));
    const qint64 sentAt = monotonicNs();
    QVERIFY(port.write("U?\r"));
    QList<qint64> arrivals;
    QCOMPARE(port.read(5, 5000, &arrivals), QByteArray("KVT3\r"));
    // Lower bounds only: no byte may come before its planned time.
    for (int i = 0; i < 5; ++i) {
        const qint64 earliestNs = qint64(25 + 40 * i) * 1000000;
        QVERIFY2(
            arrivals[i] - sentAt >= earliestNs,
            qPrintable(QStringLiteral("byte %1 after %2 ns").arg(i).arg(arrivals[i] - sentAt)));
    }
    sim.signal(SIGTERM);
    QCOMPARE(sim.finish(), 0);
}

void TestUnitSimProcess::lineNoiseToggles()
{
    Sim sim(m_dir->path());
    QVERIFY(sim.start(6, {}));
    RawPort port;
    QVERIFY(port.open(sim.linkPath()));

    sim.signal(SIGUSR1);
    QVERIFY(sim.waitForStderr(QStringLiteral("line noise on")));
    QVERIFY(port.write("?\r"));
    const QByteArray noisy = port.read(7);
    QCOMPARE(noisy.size(), 7);
    QVERIFY(noisy.endsWith("OK\r"));
    QVERIFY(noisy.left(4) != "OK\r?"); // not just a clean reply shifted

    sim.signal(SIGUSR1);
    QVERIFY(sim.waitForStderr(QStringLiteral("line noise off")));
    QVERIFY(port.write("?\r"));
    QCOMPARE(port.read(3), QByteArray("OK\r"));

    sim.signal(SIGTERM);
    QCOMPARE(sim.finish(), 0);
}

void TestUnitSimProcess::endings_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("commands"); // sent at once
    QTest::addColumn<int>("readBeforeSignal"); // bytes to wait for first
    QTest::addColumn<int>("signo"); // 0: none
    QTest::addColumn<QString>("receivedPattern"); // everything up to the hang-up

    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGUSR2}) {
        QTest::addRow("%s", strsignal(signo))
            << QStringList() << QByteArray("?\r") << 3 << signo << QStringLiteral("OK\r");
    }
    QTest::newRow("vanish after 2 readings")
        << QStringList{QStringLiteral("--vanish-after"), QStringLiteral("2"),
                       QStringLiteral("--vanish-grace-ms"), QStringLiteral("300")}
        << QByteArray("M\rM\rM\r") << 0 << 0 << QStringLiteral("(%1\r){2}").arg(ReadingPattern);
    QTest::newRow("vanish mid reply")
        << QStringList{QStringLiteral("--vanish-mid-reply"), QStringLiteral("2"),
                       QStringLiteral("--vanish-grace-ms"), QStringLiteral("300")}
        << QByteArray("M\rM\r") << 0 << 0 << ReadingPattern + QStringLiteral("\r[+-]\\d{3}");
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

    Sim sim(m_dir->path());
    QVERIFY(sim.start(7, options));
    RawPort port;
    QVERIFY(port.open(sim.linkPath()));
    QVERIFY(port.write(commands));
    QByteArray received = port.read(readBeforeSignal);
    if (signo)
        sim.signal(signo);
    received += port.readUntilHangup(10000);
    QVERIFY(port.hungUp());
    QVERIFY2(matches(receivedPattern, received), received.constData());
    QCOMPARE(sim.finish(), 0);
    QVERIFY(!linkExists(sim.linkPath()));
    QVERIFY(!QFileInfo::exists(sim.ptsPath()));
}

void TestUnitSimProcess::refusesAnExistingLink()
{
    Sim first(m_dir->path());
    QVERIFY(first.start(8, {}));

    QProcess second;
    second.start(QStringLiteral(KVT3_UNIT_SIM_PATH),
                 {QStringLiteral("--com"), QStringLiteral("8"), QStringLiteral("--link-dir"),
                  m_dir->path()});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 2);
    QVERIFY(second.readAllStandardOutput().isEmpty());
    QVERIFY(second.readAllStandardError().contains("exists already"));
    QCOMPARE(QFileInfo(first.linkPath()).symLinkTarget(), first.ptsPath());

    Sim replacing(m_dir->path());
    QVERIFY(replacing.start(8, {QStringLiteral("--replace")}));
    QCOMPARE(QFileInfo(replacing.linkPath()).symLinkTarget(), replacing.ptsPath());
    RawPort port;
    QVERIFY(port.open(replacing.linkPath()));
    QVERIFY(port.write("?\r"));
    QCOMPARE(port.read(3), QByteArray("OK\r"));

    // The first one must not take the newcomer's link with it.
    first.signal(SIGTERM);
    QCOMPARE(first.finish(), 0);
    QCOMPARE(QFileInfo(replacing.linkPath()).symLinkTarget(), replacing.ptsPath());
    replacing.signal(SIGTERM);
    QCOMPARE(replacing.finish(), 0);
    QVERIFY(!linkExists(replacing.linkPath()));
}

QTEST_GUILESS_MAIN(TestUnitSimProcess)
#include "tst_unit_sim_process.moc"
