// kvt3ctl record --mqtt against Debian's real Mosquitto, started here on
// loopback with its own configuration (password file, ACL, TLS listeners
// with a CA and certificates made by openssl), the simulated unit, and a
// subscriber of the test's own: readings in order with their values, the
// retained status after a normal end, kill -9 and a cut network, a broker
// stopped and started again, a full queue, and the refusals at the start.
#include "cuttable_network.h"
#include "mosquitto_broker.h"
#include "mqtt_watcher.h"
#include "protocol.h"
#include "sim_process.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

// The one limit for every wait in these cases: a kvt3ctl exit, a count of readings, a message at
// the watcher, a line on kvt3ctl's stderr.
constexpr int WaitMs = 60'000;
// The COM number the simulated unit is linked under in every case; severalUnitsEachHaveTheirTopics
// adds a second unit on Com + 1, that is COM9.
constexpr int Com = 8;

// The path is fixed when the test is built, and initTestCase fails at once if no kvt3ctl is there.
QString ctlPath()
{
    return QStringLiteral(KVT3_BIN_DIR "/kvt3ctl");
}

// Only the empty piece after a final newline is dropped, so "a\nb\n" gives two lines while an
// empty line inside is kept; empty input gives an empty list.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A file that cannot be opened reads as empty, so the caller's own checks (such as
// checkDelivered's non-empty check) fail instead of this helper.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The readings as they came, each once: QoS 1 may deliver one twice, and
// `duplicates` counts those.
QList<QByteArray> withoutDuplicates(const QList<QByteArray> &payloads, int *duplicates)
{
    // The first arrival of each payload is kept in the order it came, so A, B, A, C gives A, B, C
    // with one duplicate; whole payloads are compared, so two equal payloads count as one reading
    // delivered twice.
    QList<QByteArray> once;
    QSet<QByteArray> seen;
    *duplicates = 0;
    for (const QByteArray &payload : payloads) {
        if (seen.contains(payload)) {
            ++*duplicates;
            continue;
        }
        seen.insert(payload);
        once << payload;
    }
    return once;
}

// kvt3ctl running on its own while the test goes on.
class Ctl
{
public:
    // The process is started without waiting for it; by default it gets the test's own
    // environment, which has XDG_CONFIG_HOME pointing at m_config and KVT3_MQTT_PASSWORD unset
    // (initTestCase).
    explicit Ctl(const QStringList &arguments,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(ctlPath(), arguments);
    }
    // A case that stops on a failed check leaves its Ctl here, and a kvt3ctl still running is
    // killed and reaped before the case's cleanup.
    ~Ctl()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(WaitMs);
        }
    }
    // readAllStandardError drains QProcess's buffer, so the bytes are kept in m_stderr and every
    // call returns all of stderr seen so far; output() works the same way for stdout.
    QByteArray errors()
    {
        m_stderr += m_process.readAllStandardError();
        return m_stderr;
    }
    QByteArray output()
    {
        m_stdout += m_process.readAllStandardOutput();
        return m_stdout;
    }
    // The wait also ends when kvt3ctl has ended, and the text is then looked for once more, so an
    // exit without the message fails at once instead of after timeoutMs.
    bool waitForError(const QByteArray &text, int timeoutMs = WaitMs)
    {
        return QTest::qWaitFor(
                   [&] {
                       return errors().contains(text) || m_process.state() == QProcess::NotRunning;
                   },
                   timeoutMs)
            && errors().contains(text);
    }
    // Waits with the event loop running, so that a forwarder in the test
    // goes on carrying. -1 if it crashed, was killed or did not end.
    int waitForExit(int timeoutMs = WaitMs)
    {
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        // The last of stdout and stderr is read after the exit, so errors() and output() hold all
        // of it.
        errors();
        output();
        // A crash or a kill ends abnormally and returns -1, which killedRecorderLeavesOffline
        // expects after SIGKILL; an exit code of 0 after SIGTERM is the normal end the other cases
        // look for.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // kill(2) on the pid lets a case choose the signal: SIGKILL for an end with no clean-up,
    // SIGTERM for the normal end.
    void signal(int signo) { ::kill(pid_t(m_process.processId()), signo); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    QByteArray m_stderr;
    QByteArray m_stdout;
};

} // namespace

// The broker and the password file last for the whole run, while each case gets a fresh folder,
// prefix, watcher and simulated unit from init, and cleanup stops the watcher and the unit again.
class TestKvt3ctlMqtt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void readingsArriveInOrder();
    void tlsVerifiesTheBroker();
    void killedRecorderLeavesOffline();
    void cutNetworkLeavesOffline();
    void brokerStoppedAndStarted();
    void fullQueueDropsTheOldest();
    void refusedAtTheStart_data();
    void refusedAtTheStart();
    void portNameIsOneTopicLevel();
    void severalUnitsEachHaveTheirTopics();

private:
    QStringList mqttArguments(const QString &url) const;
    QByteArray topic(const QString &unit, const char *leaf) const;
    // The client id of this case's watcher.
    QByteArray watcherId() const { return "watcher-" + QByteArray::number(m_case); }
    // The value texts the unit sent for its readings (replies to M).
    QStringList unitValues() const;
    // Every reading in `file` (JSON Lines) arrived, in order, each at least
    // once; the values of those that are not gaps are the unit's, in order.
    void checkDelivered(const QString &file, const QByteArray &readingTopic,
                        int *duplicates = nullptr);
    bool waitForReadings(int n);

    // The folder given as XDG_CONFIG_HOME, under which the simulated units put their COMn links
    // and kvt3ctl looks them up.
    QTemporaryDir m_config;
    QString m_linkDir;
    // Replaced in init, which deletes the previous case's folder, so each case's run.jsonl and
    // password file start out absent.
    std::unique_ptr<QTemporaryDir> m_files;
    // Holds the right password with owner-only permissions; every case that uses mqttArguments
    // authenticates with it.
    QString m_passwordFile;
    MosquittoBroker m_broker;
    SimProcess m_sim;
    MqttWatcher m_watcher;
    // Incremented by init before use, so it numbers cases from 1 and gives both the topic prefix
    // and the watcher's client id.
    int m_case = 0;
    QString m_prefix;
};

void TestKvt3ctlMqtt::initTestCase()
{
    QVERIFY(m_config.isValid());
    QVERIFY2(QFile::exists(ctlPath()), "kvt3ctl is not built");
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    // Cleared so that kvt3ctl cannot pick up a password from the shell; only tlsVerifiesTheBroker
    // supplies one this way, through its own environment.
    qunsetenv("KVT3_MQTT_PASSWORD");
    m_linkDir = m_config.path() + QStringLiteral("/KVT3_Demo/ports");
    QVERIFY(QDir().mkpath(m_linkDir));
    QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
    m_passwordFile = m_config.filePath(QStringLiteral("mqtt-password"));
    QFile file(m_passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written with a trailing newline, the same way refusedAtTheStart writes its password files.
    file.write(QByteArray(MosquittoBroker::RecorderPassword) + '\n');
    file.close();
    // Owner read and write only; refusedAtTheStart shows kvt3ctl refusing the file with exit code
    // 2 once the group can read it (mode 0640).
    QVERIFY(QFile::setPermissions(m_passwordFile, QFile::ReadOwner | QFile::WriteOwner));
}

void TestKvt3ctlMqtt::cleanupTestCase()
{
    // The watcher and the unit are stopped before the broker goes away.
    m_watcher.stop();
    m_sim.stop();
    m_broker.stop();
}

void TestKvt3ctlMqtt::init()
{
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    // brokerStoppedAndStarted and fullQueueDropsTheOldest stop the broker; if either fails before
    // starting it again, the next case starts it here.
    if (!m_broker.isRunning())
        QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
    // A prefix of its own for each case: no retained status of one is seen by another.
    m_prefix = QStringLiteral("kvt3/case%1").arg(++m_case);
    // The watcher subscribes to everything under this case's prefix on the plain listener before
    // any kvt3ctl of the case runs, so the case's messages are seen from the first one.
    QVERIFY2(m_watcher.start(m_broker.plainPort(), (m_prefix + QStringLiteral("/#")).toUtf8(),
                             watcherId()),
             qPrintable(m_watcher.errorString()));
    // The unit is started again for each case, and the checks on its received and sent lists
    // (unitValues, the empty check in refusedAtTheStart) are taken as this case's own.
    QVERIFY2(m_sim.start({.com = Com, .linkDir = m_linkDir}), qPrintable(m_sim.errorString()));
}

void TestKvt3ctlMqtt::cleanup()
{
    m_watcher.stop();
    m_sim.stop();
}

// The password goes by file and never on the command line; readingsArriveInOrder and
// refusedAtTheStart check it never shows up in stderr.
QStringList TestKvt3ctlMqtt::mqttArguments(const QString &url) const
{
    return {QStringLiteral("--mqtt"), url, QStringLiteral("--mqtt-password-file"), m_passwordFile};
}

// Joins prefix, unit and leaf with slashes: in case 3, unit "COM8" and leaf "reading" give
// "kvt3/case3/COM8/reading"; the unit is inserted as given, so portNameIsOneTopicLevel passes it
// already escaped.
QByteArray TestKvt3ctlMqtt::topic(const QString &unit, const char *leaf) const
{
    return (m_prefix + QLatin1Char('/') + unit + QLatin1Char('/') + QLatin1String(leaf)).toUtf8();
}

// Pairs the i-th command with the i-th reply, so one reply per command in order is assumed; only
// replies to "M" are kept, their first 8 bytes turned into text by Kvt3Protocol::replyToText.
QStringList TestKvt3ctlMqtt::unitValues() const
{
    const QList<QByteArray> commands = m_sim.received();
    const QList<QByteArray> replies = m_sim.sent();
    QStringList values;
    // The loop stops at the shorter list, so a command still waiting for its reply gives no value;
    // checkDelivered therefore waits for sent to catch up with received first.
    for (qsizetype i = 0; i < commands.size() && i < replies.size(); ++i) {
        if (commands.at(i) == "M")
            values << Kvt3Protocol::replyToText(replies.at(i).left(8));
    }
    return values;
}

// The count is the unit's total of "M" commands since it started, so callers add to
// m_sim.count("M") to wait for more readings.
bool TestKvt3ctlMqtt::waitForReadings(int n)
{
    return m_sim.waitForReceived("M", n, WaitMs);
}

void TestKvt3ctlMqtt::checkDelivered(const QString &file, const QByteArray &readingTopic,
                                     int *duplicates)
{
    // The lines kvt3ctl wrote with -o are the reference that what the broker carried is compared
    // against.
    const QList<QByteArray> written = linesOf(readFile(file));
    QVERIFY(!written.isEmpty());
    int twice = 0;
    QList<QByteArray> arrived;
    // It waits only until enough distinct payloads are in; the exact comparison after it then
    // fails on any missing, extra, reordered or changed reading.
    QVERIFY2(
        QTest::qWaitFor(
            [&] {
                arrived = withoutDuplicates(m_watcher.payloads(readingTopic), &twice);
                return arrived.size() >= written.size();
            },
            WaitMs),
        qPrintable(
            QStringLiteral("%1 of %2 readings arrived").arg(arrived.size()).arg(written.size())));
    QCOMPARE(arrived, written);
    if (duplicates)
        *duplicates = twice;

    // The values of the readings, against what the unit sent: in order, and
    // only a reading that became a gap line is missing among them.
    QVERIFY(
        QTest::qWaitFor([&] { return m_sim.sent().size() >= m_sim.received().size(); }, WaitMs));
    // Each value must be found in the unit's values after the one matched before it: with the
    // unit's values a, b, c, d, written values a, c pass (b being a gap line), while c, a fail.
    const QStringList sent = unitValues();
    qsizetype next = 0;
    for (const QByteArray &line : written) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // A line with "error" has no value from the unit, so it is passed over and the unit's
        // value at that place is skipped by the scan.
        if (object.contains(QLatin1String("error")))
            continue;
        const QString value = object.value(QLatin1String("value")).toString();
        while (next < sent.size() && sent.at(next) != value)
            ++next;
        QVERIFY2(next < sent.size(), qPrintable("not among the unit's values in order: " + line));
        ++next;
    }
}

void TestKvt3ctlMqtt::readingsArriveInOrder()
{
    // Twelve readings 100 ms apart, so the run ends on its own after about a second and a half.
    constexpr int Count = 12;
    const QString file = m_files->filePath(QStringLiteral("run.jsonl"));
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3")
                            .arg(QLatin1String(MosquittoBroker::RecorderUser))
                            .arg(m_broker.plainPort())
                            .arg(m_prefix);
    Ctl ctl(QStringList{"--port", QStringLiteral("COM%1").arg(Com), "record", "--count",
                        QString::number(Count), "--period-ms", "100", "--format", "jsonl",
                        "--reconnect", "--summary", "-o", file}
            + mqttArguments(url));
    QCOMPARE(ctl.waitForExit(), 0);
    // The summary must count all 12 as delivered, with none dropped and none undelivered.
    QVERIFY2(ctl.errors().contains("MQTT: " + QByteArray::number(Count)
                                   + " readings delivered, 0 dropped (queue full), 0 not "
                                     "delivered"),
             ctl.errors().constData());
    // Exactly one JSON Lines line per reading in the file.
    QCOMPARE(linesOf(readFile(file)).size(), Count);
    checkDelivered(file, topic(QStringLiteral("COM%1").arg(Com), "reading"));

    // Online once the unit was checked, before the first reading; offline,
    // retained, at the end.
    const QByteArray status = topic(QStringLiteral("COM%1").arg(Com), "status");
    // Waiting for the closing "offline" first means the whole run's messages are in before the
    // order is checked.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.last(status), QByteArray("offline"), WaitMs);
    const QList<MqttWatcher::Message> messages = m_watcher.messages();
    qsizetype online = -1;
    qsizetype firstReading = -1;
    // Finds the first "online" on the status topic and the first message on any reading topic;
    // with no reading at all firstReading stays -1 and the order check fails.
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (online < 0 && messages.at(i).topic == status && messages.at(i).payload == "online")
            online = i;
        if (firstReading < 0 && messages.at(i).topic.endsWith("/reading"))
            firstReading = i;
    }
    QVERIFY(online >= 0);
    QVERIFY(online < firstReading);
    QVERIFY(!ctl.errors().contains(MosquittoBroker::RecorderPassword));

    // A watcher that comes later is told the status the broker kept.
    MqttWatcher late;
    // A watcher with a client id of its own subscribes after kvt3ctl has gone, so anything it gets
    // on the status topic comes from what the broker retained.
    QVERIFY2(late.start(m_broker.plainPort(), status, "late-watcher"),
             qPrintable(late.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(late.payloads(status).value(0), QByteArray("offline"), WaitMs);
    QVERIFY(late.messages().constFirst().retained);
}

void TestKvt3ctlMqtt::tlsVerifiesTheBroker()
{
    // The password from the environment this time; nothing on stdout
    // without -o.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KVT3_MQTT_PASSWORD"),
                       QLatin1String(MosquittoBroker::RecorderPassword));
    // localhost together with the broker's CA file is the pairing that verifies; the refusal cases
    // change the name or leave the CA out.
    const QString url = QStringLiteral("mqtts://%1@localhost:%2/%3")
                            .arg(QLatin1String(MosquittoBroker::RecorderUser))
                            .arg(m_broker.tlsPort())
                            .arg(m_prefix);
    Ctl ctl({"--port", QStringLiteral("COM%1").arg(Com), "record", "--count", "4", "--period-ms",
             "100", "--reconnect", "--mqtt", url, "--mqtt-ca", m_broker.caFile()},
            environment);
    QCOMPARE(ctl.waitForExit(), 0);
    // With no -o, the readings go only to MQTT and stdout stays empty.
    QCOMPARE(ctl.output(), QByteArray());
    const QByteArray readings = topic(QStringLiteral("COM%1").arg(Com), "reading");
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.payloads(readings).size(), 4, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.last(topic(QStringLiteral("COM%1").arg(Com), "status")),
                              QByteArray("offline"), WaitMs);
}

void TestKvt3ctlMqtt::killedRecorderLeavesOffline()
{
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3")
                            .arg(QLatin1String(MosquittoBroker::RecorderUser))
                            .arg(m_broker.plainPort())
                            .arg(m_prefix);
    // No --count, so kvt3ctl records until it is signalled.
    Ctl ctl(QStringList{"--port", QStringLiteral("COM%1").arg(Com), "record", "--period-ms", "100",
                        "--reconnect"}
            + mqttArguments(url));
    const QByteArray status = topic(QStringLiteral("COM%1").arg(Com), "status");
    const QByteArray readings = topic(QStringLiteral("COM%1").arg(Com), "reading");
    // Three readings at the watcher show the connection is up and publishing before the kill.
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher.payloads(readings).size() >= 3, WaitMs);
    QCOMPARE(m_watcher.last(status), QByteArray("online"));
    ctl.signal(SIGKILL);
    // SIGKILL leaves kvt3ctl no chance to publish "offline" itself.
    QCOMPARE(ctl.waitForExit(), -1);
    // The will: the broker saw the connection close without a DISCONNECT.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.last(status), QByteArray("offline"), WaitMs);
}

void TestKvt3ctlMqtt::cutNetworkLeavesOffline()
{
    CuttableNetwork network;
    // The cuttable network sits between kvt3ctl and the plain listener, and the URL below uses its
    // port, so that cutting it silences the connection without closing it.
    QVERIFY2(network.start(m_broker.plainPort()), qPrintable(network.errorString()));
    const QString file = m_files->filePath(QStringLiteral("run.jsonl"));
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3")
                            .arg(QLatin1String(MosquittoBroker::RecorderUser))
                            .arg(network.port())
                            .arg(m_prefix);
    // The shortest keep-alive, so that both ends give up on a silent
    // connection within seconds rather than a minute and a half.
    Ctl ctl(QStringList{"--port", QStringLiteral("COM%1").arg(Com), "record", "--period-ms", "100",
                        "--format", "jsonl", "--reconnect", "-o", file, "--mqtt-keepalive", "5"}
            + mqttArguments(url));
    const QByteArray status = topic(QStringLiteral("COM%1").arg(Com), "status");
    const QByteArray readings = topic(QStringLiteral("COM%1").arg(Com), "reading");
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher.payloads(readings).size() >= 3, WaitMs);
    QCOMPARE(m_watcher.last(status), QByteArray("online"));

    // From here no traffic passes either way until mend().
    network.cut();
    // The broker hears nothing for 1.5 keep-alive periods and sends the will.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.last(status), QByteArray("offline"), WaitMs);
    // kvt3ctl's keep-alive gives up on its side too and keeps the readings.
    QVERIFY2(ctl.waitForError("lost the MQTT broker"), ctl.errors().constData());
    // Five more readings requested by kvt3ctl after it lost the broker show it keeps recording
    // while the broker is away.
    const int before = m_sim.count("M");
    QVERIFY(waitForReadings(before + 5));

    // After mend(), kvt3ctl must reconnect by itself and publish "online" again.
    network.mend();
    QVERIFY2(ctl.waitForError("the MQTT broker is back"), ctl.errors().constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.last(status), QByteArray("online"), WaitMs);
    // SIGTERM is the normal end: exit code 0 and a closing "offline".
    ctl.signal(SIGTERM);
    QCOMPARE(ctl.waitForExit(), 0);
    int duplicates = 0;
    // The readings taken during the cut are in the file, so they must also have reached the broker
    // after the reconnect, in order.
    checkDelivered(file, readings, &duplicates);
    qInfo("network cut: %d readings, %d delivered twice", int(linesOf(readFile(file)).size()),
          duplicates);
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.last(status), QByteArray("offline"), WaitMs);
}

void TestKvt3ctlMqtt::brokerStoppedAndStarted()
{
    const QString file = m_files->filePath(QStringLiteral("run.jsonl"));
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3")
                            .arg(QLatin1String(MosquittoBroker::RecorderUser))
                            .arg(m_broker.plainPort())
                            .arg(m_prefix);
    Ctl ctl(QStringList{"--port", QStringLiteral("COM%1").arg(Com), "record", "--period-ms", "100",
                        "--format", "jsonl", "--reconnect", "--summary", "-o", file}
            + mqttArguments(url));
    const QByteArray readings = topic(QStringLiteral("COM%1").arg(Com), "reading");
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher.payloads(readings).size() >= 3, WaitMs);

    // Stopping the broker closes the connection outright, unlike the silent cut above.
    m_broker.stop();
    QVERIFY2(ctl.waitForError("lost the MQTT broker"), ctl.errors().constData());
    // About 5 s of readings while the broker is away.
    QVERIFY(waitForReadings(m_sim.count("M") + 50));
    QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
    QVERIFY2(ctl.waitForError("the MQTT broker is back"), ctl.errors().constData());
    // Five readings after the broker is back give the queued ones time to be carried before
    // kvt3ctl is stopped.
    QVERIFY(waitForReadings(m_sim.count("M") + 5));
    ctl.signal(SIGTERM);
    QCOMPARE(ctl.waitForExit(), 0);
    // Any number may be dropped here; only "0 not delivered" is required.
    QVERIFY2(ctl.errors().contains(" dropped (queue full), 0 not delivered"),
             ctl.errors().constData());
    int duplicates = 0;
    checkDelivered(file, readings, &duplicates);
    qInfo("broker restart: %d readings, %d delivered twice", int(linesOf(readFile(file)).size()),
          duplicates);
}

void TestKvt3ctlMqtt::fullQueueDropsTheOldest()
{
    // A queue of 5 readings, small next to the readings taken while the broker is away.
    constexpr int Queue = 5;
    const QString file = m_files->filePath(QStringLiteral("run.jsonl"));
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3")
                            .arg(QLatin1String(MosquittoBroker::RecorderUser))
                            .arg(m_broker.plainPort())
                            .arg(m_prefix);
    Ctl ctl(QStringList{"--port", QStringLiteral("COM%1").arg(Com), "record", "--period-ms", "100",
                        "--format", "jsonl", "--reconnect", "--summary", "-o", file, "--mqtt-queue",
                        QString::number(Queue)}
            + mqttArguments(url));
    const QByteArray readings = topic(QStringLiteral("COM%1").arg(Com), "reading");
    QTRY_VERIFY_WITH_TIMEOUT(m_watcher.payloads(readings).size() >= 3, WaitMs);

    m_broker.stop();
    QVERIFY2(ctl.waitForError("lost the MQTT broker"), ctl.errors().constData());
    // Three times the queue's size in readings while the broker is away, so at least 10 more come
    // than the queue holds.
    QVERIFY(waitForReadings(m_sim.count("M") + 3 * Queue));
    QVERIFY2(ctl.waitForError("the MQTT queue is full (5 readings); dropping the oldest"),
             ctl.errors().constData());
    QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
    QVERIFY2(ctl.waitForError("the MQTT broker is back"), ctl.errors().constData());
    QVERIFY(waitForReadings(m_sim.count("M") + 3));
    ctl.signal(SIGTERM);
    QCOMPARE(ctl.waitForExit(), 0);

    static const QRegularExpression droppedLine(
        QStringLiteral("(\\d+) readings dropped from the full MQTT queue"));
    const QRegularExpressionMatch match = droppedLine.match(QString::fromUtf8(ctl.errors()));
    QVERIFY2(match.hasMatch(), ctl.errors().constData());
    const int dropped = match.captured(1).toInt();
    // 15 or more readings while away with room for 5 means at least 10 dropped.
    QVERIFY(dropped >= 2 * Queue);
    QVERIFY2(ctl.errors().contains(QByteArray::number(dropped)
                                   + " dropped (queue full), 0 not "
                                     "delivered"),
             ctl.errors().constData());

    // What arrived is every reading but one run of `dropped` in a row: the
    // oldest of those the broker was away for.
    const QList<QByteArray> written = linesOf(readFile(file));
    int duplicates = 0;
    QList<QByteArray> arrived;
    QVERIFY(QTest::qWaitFor(
        [&] {
            arrived = withoutDuplicates(m_watcher.payloads(readings), &duplicates);
            return arrived.size() >= written.size() - dropped;
        },
        WaitMs));
    // gap is the length of the run that matches from the start; the rest of arrived must equal
    // written after skipping `missing` lines: with written 1 to 30 and 12 dropped from 6 to 17,
    // arrived is 1 to 5 and 18 to 30, gap is 5 and arrived.mid(5) equals written.mid(17).
    qsizetype gap = 0;
    while (gap < arrived.size() && arrived.at(gap) == written.at(gap))
        ++gap;
    // At least the first reading, taken before the broker went, must have arrived.
    QVERIFY(gap > 0);
    const qsizetype missing = written.size() - arrived.size();
    QCOMPARE(arrived.mid(gap), written.mid(gap + missing));
    // A reading the broker took just before it went, whose PUBACK never came
    // back, is dropped from the queue and counted, yet arrived; at 100 ms a
    // reading there is at most one such, as a rule none.
    QVERIFY2(missing <= dropped && missing >= dropped - 1,
             qPrintable(QStringLiteral("%1 missing, %2 dropped").arg(missing).arg(dropped)));
}

void TestKvt3ctlMqtt::refusedAtTheStart_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    // The listener column picks the port: the plain one, the TLS one, a TLS one whose certificate
    // is for another name, or a free loopback port.
    QTest::addColumn<int>("listener"); // 0 plain, 1 TLS, 2 TLS for another name, 3 nobody
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("ownCa");
    QTest::addColumn<int>("fileMode"); // of the password file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("reason");
    // Owner-only; every row but the group-readable one uses it, so kvt3ctl gets past its own file
    // check and on to the connection.
    const int own = 0600;
    QTest::newRow("wrong password") << "mqtt"
                                    << "127.0.0.1" << 0 << QByteArray("not-the-password") << false
                                    << own << 7 << QByteArray("not authorised");
    QTest::newRow("wrong CA") << "mqtts"
                              << "localhost" << 1 << QByteArray(MosquittoBroker::RecorderPassword)
                              << false << own << 7 << QByteArray("certificate verify failed");
    QTest::newRow("name not in the certificate")
        << "mqtts"
        << "127.0.0.1" << 2 << QByteArray(MosquittoBroker::RecorderPassword) << true << own << 7
        << QByteArray("certificate verify failed");
    QTest::newRow("password file open to the group")
        << "mqtt"
        << "127.0.0.1" << 0 << QByteArray(MosquittoBroker::RecorderPassword) << false << 0640 << 2
        << QByteArray("is open to group or others (mode 0640); refused");
    QTest::newRow("nobody listening")
        << "mqtt"
        << "127.0.0.1" << 3 << QByteArray(MosquittoBroker::RecorderPassword) << false << own << 7
        << QByteArray("Connection refused");
    QTest::newRow("unknown host") << "mqtt"
                                  << "no-such-host.invalid" << 0
                                  << QByteArray(MosquittoBroker::RecorderPassword) << false << own
                                  << 7 << QByteArray("unknown host no-such-host.invalid");
}

void TestKvt3ctlMqtt::refusedAtTheStart()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(int, listener);
    QFETCH(QByteArray, password);
    QFETCH(bool, ownCa);
    QFETCH(int, fileMode);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, reason);

    const QString passwordFile = m_files->filePath(QStringLiteral("password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(password + '\n');
    file.close();
    // chmod sets the exact mode no matter what the umask left on the newly written file.
    QCOMPARE(::chmod(QFile::encodeName(passwordFile).constData(), mode_t(fileMode)), 0);

    // Each branch below replaces this starting value.
    int port = 1;
    if (listener == 0)
        port = m_broker.plainPort();
    else if (listener == 1)
        port = m_broker.tlsPort();
    else if (listener == 2)
        port = m_broker.otherNamePort();
    else
        port = freeLoopbackPort();
    QStringList args{"--port",
                     QStringLiteral("COM%1").arg(Com),
                     "record",
                     "--count",
                     "3",
                     "--mqtt",
                     QStringLiteral("%1://%2@%3:%4/%5")
                         .arg(scheme, QLatin1String(MosquittoBroker::RecorderUser), host)
                         .arg(port)
                         .arg(m_prefix),
                     "--mqtt-password-file",
                     passwordFile};
    // Only the "name not in the certificate" row passes the right CA, so its failure can only come
    // from the host name; "wrong CA" gives no CA option at all.
    if (ownCa)
        args << "--mqtt-ca" << m_broker.caFile();
    // The broker log's size before kvt3ctl starts, so only what was logged during this run is
    // looked at below.
    const qsizetype logFrom = m_broker.log().size();
    Ctl ctl(args);
    QCOMPARE(ctl.waitForExit(), exitCode);
    const QList<QByteArray> lines = linesOf(ctl.errors());
    // A refusal is exactly one line on stderr.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.constFirst().contains(reason), lines.constFirst().constData());
    // Whatever password the row used, right or wrong, must not be echoed.
    QVERIFY(!ctl.errors().contains(password));
    QCOMPARE(ctl.output(), QByteArray());
    // Nothing was read: the unit heard nothing, not even the check.
    QVERIFY(m_sim.received().isEmpty());
    // Over TLS no CONNECT (which carries the password) reached the broker.
    // The watcher's own connect can reach the broker's log late, inside the
    // part looked at: a client is known by its id.
    if (scheme == QLatin1String("mqtts")) {
        // A "New client connected" line is allowed only when it carries " as <watcher id> ", the
        // client id this case's watcher used.
        const QByteArray logged = m_broker.log().mid(logFrom);
        const QByteArray watcher = " as " + watcherId() + ' ';
        for (const QByteArray &line : linesOf(logged)) {
            QVERIFY2(!line.contains("New client connected") || line.contains(watcher),
                     logged.constData());
        }
    }
}

void TestKvt3ctlMqtt::portNameIsOneTopicLevel()
{
    // A device whose name has a level separator's and the wildcards' places
    // taken by /, + and #: it stays one level, written as in a URL.
    const QString odd = QStringLiteral("rig+1#a%b");
    const QString link = m_files->filePath(odd);
    // A link with the odd name points at the unit's COM link, and --device below takes it, so the
    // port's name is the link's name.
    QVERIFY(QFile::link(m_linkDir + QStringLiteral("/COM%1").arg(Com), link));
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3")
                            .arg(QLatin1String(MosquittoBroker::RecorderUser))
                            .arg(m_broker.plainPort())
                            .arg(m_prefix);
    Ctl ctl(
        QStringList{"--device", link, "record", "--count", "2", "--period-ms", "100", "--reconnect"}
        + mqttArguments(url));
    QCOMPARE(ctl.waitForExit(), 0);
    const QByteArray level = "rig%2B1%23a%25b";
    QTRY_COMPARE_WITH_TIMEOUT(
        m_watcher.payloads(topic(QString::fromLatin1(level), "reading")).size(), 2, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher.last(topic(QString::fromLatin1(level), "status")),
                              QByteArray("offline"), WaitMs);
    // Every topic has exactly two more separators than the prefix: "kvt3/caseN" has one, so each
    // topic has three, as in "kvt3/caseN/level/reading".
    for (const MqttWatcher::Message &message : m_watcher.messages())
        QCOMPARE(message.topic.count('/'), m_prefix.count(QLatin1Char('/')) + 2);
}

void TestKvt3ctlMqtt::severalUnitsEachHaveTheirTopics()
{
    // COM9, the next number after the first unit's, linked in the same folder.
    constexpr int OtherCom = Com + 1;
    SimProcess other;
    QVERIFY2(other.start({.com = OtherCom, .linkDir = m_linkDir}), qPrintable(other.errorString()));
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3")
                            .arg(QLatin1String(MosquittoBroker::RecorderUser))
                            .arg(m_broker.plainPort())
                            .arg(m_prefix);
    // Two --port options make one kvt3ctl record from both units at once.
    Ctl ctl(QStringList{"--port", QStringLiteral("COM%1").arg(Com), "--port",
                        QStringLiteral("COM%1").arg(OtherCom), "record", "--count", "3",
                        "--period-ms", "100", "--reconnect"}
            + mqttArguments(url));
    QCOMPARE(ctl.waitForExit(), 0);
    // Each unit its own readings, carrying its port as JSON Lines writes
    // them for several units, and its own status with its own will.
    for (const int com : {Com, OtherCom}) {
        const QString name = QStringLiteral("COM%1").arg(com);
        // Exactly three readings on each unit's topic, as --count asks.
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher.payloads(topic(name, "reading")).size(), 3, WaitMs);
        // Each payload's "port" names the unit whose topic it came on, so no reading lands under
        // the other unit.
        for (const QByteArray &payload : m_watcher.payloads(topic(name, "reading")))
            QCOMPARE(
                QJsonDocument::fromJson(payload).object().value(QLatin1String("port")).toString(),
                name);
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher.last(topic(name, "status")), QByteArray("offline"),
                                  WaitMs);
    }
    // This second unit belongs to the case alone, so it is stopped here; cleanup stops only m_sim.
    other.stop();
}

// A main without a GUI; the event loop it sets up is what qWaitFor and the QTRY macros run while
// they wait.
QTEST_GUILESS_MAIN(TestKvt3ctlMqtt)
#include "tst_kvt3ctl_mqtt.moc"
