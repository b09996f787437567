// A unit on another machine: the simulated unit on a pseudo-terminal of "the
// remote side", shared over TCP on 127.0.0.1 by Debian's ser2net, and made a
// local pseudo-terminal again by socat, linked as the COM number the real
// programs open. A whole window session, a kvt3ctl recording, and the remote
// end going away in the middle of one, judged by what the unit's log shows.
#include "protocol.h"
#include "readings_in_order.h"
#include "ser2net_process.h"
#include "sim_process.h"
#include "socat_process.h"
#include "window_buttons.h"
#include "x11_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {

// kvt3ctl's port; the window's is its preselected COM3.
constexpr int Com = 7;
constexpr int WindowCom = 3;
constexpr int WaitMs = 30'000;

QString ctlPath()
{
    return QFileInfo(X11Session::programPath()).dir().filePath(QStringLiteral("kvt3ctl"));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The whole chain. The unit's own link lies in a folder no program of the
// operator's side looks in; the operator's COM7 is socat's link.
class RemoteUnit
{
public:
    explicit RemoteUnit(const QString &operatorLinkDir, int com = Com)
        : m_link(QDir(operatorLinkDir).filePath(QStringLiteral("COM%1").arg(com)))
    {
        QDir().mkpath(operatorLinkDir);
    }

    // The unit and ser2net on the remote side, then socat on the operator's,
    // connected through to the unit.
    bool start()
    {
        const QString remotePorts = m_remoteSide.filePath(QStringLiteral("ports"));
        if (!QDir().mkpath(remotePorts) || !unit.start({.com = 3, .linkDir = remotePorts}))
            return fail(unit.errorString());
        // kickolduser: a client that comes back after a dropped network finds
        // the port free even while ser2net still counts the dead connection.
        if (!ser2net.start(unit.linkPath(), {QStringLiteral("kickolduser: true")}))
            return fail(ser2net.errorString());
        return connectOperator();
    }

    bool connectOperator()
    {
        if (!socat.start(m_link, ser2net.port()))
            return fail(socat.errorString());
        // ser2net opens the device once it has taken the connection.
        if (!ser2net.waitForDevice(true))
            return fail(QStringLiteral("ser2net did not open the unit's device: ")
                        + QString::fromLocal8Bit(ser2net.output()));
        return true;
    }

    QString error() const { return m_error; }

    SimProcess unit;
    Ser2NetProcess ser2net;
    SocatProcess socat;

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QTemporaryDir m_remoteSide;
    QString m_link;
    QString m_error;
};

// The readings of a CSV or JSON Lines recording in order, a gap as an empty
// one; the CSV header is checked and left out.
QList<QByteArray> readings(const QByteArray &content, const QString &format)
{
    QList<QByteArray> values;
    QList<QByteArray> lines = content.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    if (format == QLatin1String("csv") && lines.value(0) == "time,value")
        lines.removeFirst();
    for (const QByteArray &line : std::as_const(lines)) {
        if (format == QLatin1String("csv")) {
            const QList<QByteArray> fields = line.split(',');
            values << (fields.size() == 2 ? fields.at(1) : QByteArray("<bad line>"));
        } else {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            values << (object.contains(QLatin1String("error"))
                           ? QByteArray()
                           : object.value(QLatin1String("value")).toString().toLatin1());
        }
    }
    return values;
}

// The values the unit sent for M, in order.
QList<QByteArray> unitReadings(const SimProcess &unit)
{
    QList<QByteArray> values;
    QByteArray command;
    for (const SimProcess::LogLine &line : unit.log()) {
        if (line.kind == "RX")
            command = line.bytes;
        else if (line.kind == "TX" && command == "M")
            values << line.bytes.left(8);
    }
    return values;
}

} // namespace

class TestRemoteUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowSessionAcrossTheChain();
    void recordingAcrossTheChain_data();
    void recordingAcrossTheChain();
    void remoteEndGoesAwayWhileRecording_data();
    void remoteEndGoesAwayWhileRecording();

private:
    std::unique_ptr<QProcess> startCtl(const QStringList &args);

    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestRemoteUnit::initTestCase()
{
    QVERIFY2(!Ser2NetProcess::programPath().isEmpty(), "ser2net is not installed");
    QVERIFY2(!SocatProcess::programPath().isEmpty(), "socat is not installed");
    QVERIFY2(QFile::exists(ctlPath()), "kvt3ctl is not built");
    QVERIFY2(QFile::exists(SimProcess::programPath()), "kvt3-unit-sim is not built");
}

void TestRemoteUnit::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
}

void TestRemoteUnit::cleanup()
{
    m_files.reset();
    m_config.reset();
}

std::unique_ptr<QProcess> TestRemoteUnit::startCtl(const QStringList &args)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config->path());
    process->setProcessEnvironment(env);
    process->start(ctlPath(), QStringList{"--port", QStringLiteral("COM%1").arg(Com)} + args);
    return process->waitForStarted(WaitMs) ? std::move(process) : nullptr;
}

void TestRemoteUnit::windowSessionAcrossTheChain()
{
    QVERIFY2(X11Session::haveDisplay(), "needs an X display: run the suite through ./test");
    X11Session session;
    RemoteUnit remote(session.configHome() + QStringLiteral("/KVT3_Demo/ports"), WindowCom);
    QVERIFY2(remote.start(), qPrintable(remote.error()));
    SimProcess &unit = remote.unit;

    QString window;
    QProcess *program = session.startWithSerialLog(this, &window);
    QVERIFY(!window.isEmpty());
    QByteArray serialLog;
    auto readLog = [&] {
        serialLog += program->readAllStandardError();
    };
    auto repliesRead = [&] {
        readLog();
        return serialLog.count("kvt3.serial: RX ");
    };
    // As in the local session: each click waits until the unit has seen what
    // the one before it caused, and the program has read every reply.
    auto clickAfter = [&](const QByteArray &seen, int times, QPoint at) {
        QVERIFY2(unit.waitForReceived(seen, times), seen.constData());
        QVERIFY2(QTest::qWaitFor([&] { return repliesRead() >= unit.received().size(); }, WaitMs),
                 serialLog.right(2000).constData());
        X11Session::clickAt(window, at.x(), at.y());
    };

    X11Session::clickAt(window, WindowButtons::Check.x(), WindowButtons::Check.y());
    clickAfter("V?", 1, WindowButtons::Start);
    clickAfter("M", 5, WindowButtons::PeakHoldOn);
    clickAfter("PM", 5, WindowButtons::Start); // stop
    QVERIFY(QTest::qWaitFor([&] { return unit.receivesNothingFor(600); }, WaitMs));
    X11Session::clickAt(window, WindowButtons::Quit.x(), WindowButtons::Quit.y());
    QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(WaitMs));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    readLog();

    // The check, the rate, readings, then peak hold and every tick M, PP, PM.
    const QList<QByteArray> sent = unit.received();
    QCOMPARE(sent.mid(0, 5), QList<QByteArray>({"?", "U?", "V?", "F?", "M"}));
    const qsizetype ps = sent.indexOf("PS");
    QVERIFY(ps > 5);
    QVERIFY(std::all_of(sent.begin() + 4, sent.begin() + ps,
                        [](const QByteArray &c) { return c == "M"; }));
    const QList<QByteArray> afterPeak = sent.mid(ps + 1);
    QVERIFY(afterPeak.size() >= 15);
    QCOMPARE(afterPeak.size() % 3, 0);
    for (qsizetype i = 0; i < afterPeak.size(); i += 3)
        QCOMPARE(afterPeak.mid(i, 3), QList<QByteArray>({"M", "PP", "PM"}));

    // Every reply crossed both relays as the unit sent it: the program read
    // exactly those bytes, in that order.
    QList<QByteArray> read;
    for (const QByteArray &line : serialLog.split('\n')) {
        if (line.startsWith("kvt3.serial: RX "))
            read << line.mid(16, line.indexOf(" after ") - 16);
    }
    QList<QByteArray> replies;
    for (const QByteArray &reply : unit.sent())
        replies << Kvt3Protocol::escapeBytes(reply);
    QCOMPARE(read, replies);

    // ser2net holds the unit's device while socat's connection lasts and
    // lets it go when socat ends; each ends when told to, without a crash
    // (socat with 128 + the signal; ser2net's code for it differs by version).
    QCOMPARE(remote.socat.stop(), 128 + SIGTERM);
    QVERIFY(remote.ser2net.waitForDevice(false));
    QVERIFY(remote.ser2net.stop() >= 0);
    QCOMPARE(unit.stop(), 0);
}

void TestRemoteUnit::recordingAcrossTheChain_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("jsonl") << "jsonl";
}

void TestRemoteUnit::recordingAcrossTheChain()
{
    QFETCH(QString, format);
    RemoteUnit remote(m_config->path() + QStringLiteral("/KVT3_Demo/ports"));
    QVERIFY2(remote.start(), qPrintable(remote.error()));
    const QString file = m_files->filePath(QStringLiteral("run.out"));

    // With --reconnect a reply that reaches the program later than the 50 ms
    // timeout is a gap in the recording, not its end: across two relays and
    // loopback TCP on a busy machine that happens without any fault.
    constexpr int Lines = 15;
    auto ctl = startCtl({"record", "--reconnect", "--count", QString::number(Lines), "--format",
                         format, "-o", file});
    QVERIFY(ctl);
    QVERIFY(ctl->waitForFinished(WaitMs));
    const QByteArray err = ctl->readAllStandardError();
    QVERIFY2(ctl->exitStatus() == QProcess::NormalExit && ctl->exitCode() == 0, err.constData());

    // The check, then one M a period (a gap's reconnect checks again); each
    // reading the unit's own answer to its M, in order, or a gap.
    QVERIFY(QTest::qWaitFor(
        [&] { return remote.unit.sent().size() >= remote.unit.received().size(); }, WaitMs));
    const QList<QByteArray> received = remote.unit.received();
    QCOMPARE(received.mid(0, 3), QList<QByteArray>({"?", "U?", "V?"}));
    const QList<QByteArray> recorded = readings(readFile(file), format);
    QCOMPARE(recorded.size(), Lines);
    QList<QByteArray> shown;
    for (const QByteArray &value : recorded) {
        if (!value.isEmpty())
            shown << value;
    }
    const qsizetype gaps = Lines - shown.size();
    QVERIFY2(gaps < Lines, err.constData());
    const std::optional<qsizetype> leftOut = answersLeftOut(shown, unitReadings(remote.unit));
    QVERIFY2(leftOut && *leftOut <= gaps, err.constData());
    if (gaps == 0)
        QCOMPARE(received.mid(3), QList<QByteArray>(Lines, "M"));
    if (format == QLatin1String("jsonl")) {
        QList<QByteArray> lines = readFile(file).split('\n');
        lines.removeLast();
        for (const QByteArray &line : std::as_const(lines)) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            QVERIFY2(object.contains("error") || object.value("number").isDouble(),
                     line.constData());
        }
    }
    // Across the relays the schedule holds: the ticks that follow each other
    // with no check between them are a period apart (the median, so that one
    // late wake-up of a loaded machine does not count).
    const QList<qint64> times = remote.unit.receiveTimes("M");
    QList<double> periodsMs;
    for (qsizetype i = 0, m = -1; i < received.size(); ++i) {
        if (received.at(i) != "M")
            continue;
        if (++m > 0 && received.at(i - 1) == "M")
            periodsMs << (times.at(m) - times.at(m - 1)) / 1e6;
    }
    QVERIFY2(periodsMs.size() >= 3, err.constData());
    std::sort(periodsMs.begin(), periodsMs.end());
    const double medianMs = periodsMs.at(periodsMs.size() / 2);
    QVERIFY2(medianMs > 193 && medianMs < 207, qPrintable(QString::number(medianMs)));
}

void TestRemoteUnit::remoteEndGoesAwayWhileRecording_data()
{
    QTest::addColumn<bool>("killServer");
    // The machine with the unit gone: socat loses its connection and ends.
    QTest::newRow("ser2net killed") << true;
    // The operator's relay gone: ser2net sees the connection close.
    QTest::newRow("socat killed") << false;
}

void TestRemoteUnit::remoteEndGoesAwayWhileRecording()
{
    QFETCH(bool, killServer);
    RemoteUnit remote(m_config->path() + QStringLiteral("/KVT3_Demo/ports"));
    QVERIFY2(remote.start(), qPrintable(remote.error()));
    const QString file = m_files->filePath(QStringLiteral("run.csv"));
    constexpr int Lines = 40;

    auto ctl = startCtl(
        {"record", "--reconnect", "--count", QString::number(Lines), "-o", file, "--summary"});
    QVERIFY(ctl);
    auto lines = [&] {
        return readings(readFile(file), QStringLiteral("csv"));
    };
    auto whileRunning = [&](const std::function<bool()> &done) {
        return QTest::qWaitFor([&] { return done() || ctl->state() == QProcess::NotRunning; },
                               WaitMs)
            && done();
    };
    QVERIFY2(whileRunning([&] { return lines().size() >= 5; }), ctl->readAllStandardError());

    if (killServer) {
        remote.ser2net.kill();
        QVERIFY(remote.socat.waitForExit());
    } else {
        remote.socat.kill();
        QVERIFY(remote.ser2net.waitForDevice(false));
    }
    // The next reading fails and the recording says so with a gap line.
    QVERIFY2(whileRunning([&] { return lines().contains(QByteArray()); }),
             ctl->readAllStandardError());

    if (killServer)
        QVERIFY2(remote.ser2net.restart(), qPrintable(remote.ser2net.errorString()));
    QVERIFY2(remote.connectOperator(), qPrintable(remote.error()));
    QVERIFY(ctl->waitForFinished(WaitMs * 2));
    const QByteArray err = ctl->readAllStandardError();
    QVERIFY2(ctl->exitStatus() == QProcess::NormalExit && ctl->exitCode() == 0, err.constData());

    const QList<QByteArray> recorded = lines();
    QCOMPARE(recorded.size(), Lines);
    const qsizetype gaps = recorded.count(QByteArray());
    const qsizetype firstGap = recorded.indexOf(QByteArray());
    QVERIFY(firstGap >= 5);
    // The recording went on after the outage, on the same unit: it was
    // checked again and read on.
    QVERIFY2(recorded.lastIndexOf(QByteArray()) < Lines - 1, err.constData());
    QVERIFY(remote.unit.count("V?") >= 2);
    QVERIFY2(err.contains(QStringLiteral("failed readings: %1\n").arg(gaps).toLatin1()),
             err.constData());

    // Every reading is the unit's, in order. A command the unit answered as
    // the chain broke has its reply lost on the way back, at most one for
    // each gap.
    QVERIFY(QTest::qWaitFor(
        [&] { return remote.unit.sent().size() >= remote.unit.received().size(); }, WaitMs));
    const QList<QByteArray> answered = unitReadings(remote.unit);
    qsizetype at = 0;
    qsizetype lost = 0;
    for (const QByteArray &value : recorded) {
        if (value.isEmpty())
            continue;
        while (at < answered.size() && answered.at(at) != value) {
            ++at;
            ++lost;
        }
        QVERIFY2(at < answered.size(), value.constData());
        ++at;
    }
    lost += answered.size() - at;
    QVERIFY2(lost <= gaps,
             qPrintable(QStringLiteral("%1 replies lost, %2 gaps").arg(lost).arg(gaps)));
}

QTEST_GUILESS_MAIN(TestRemoteUnit)
#include "tst_remote_unit.moc"
