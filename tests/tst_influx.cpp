// kvt3ctl's line protocol taken in by a real InfluxDB 1.6 (Debian's influxd,
// started here on loopback with its own configuration): recordings made by
// kvt3ctl against the simulated unit, a gap line of --reconnect, and points
// with every text and port name that needs escaping are written to /write
// and queried back with the same number of points, values, texts and times.
#include "influx_server.h"
#include "output_format.h"
#include "protocol.h"
#include "sim_process.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int WaitMs = 30'000;
constexpr int Com = 7;
constexpr qint64 Ms0 = 1'797'494'400'000; // 2026-12-17T08:00:00Z

QString binPath(const char *name)
{
    return QStringLiteral(KVT3_BIN_DIR "/") + QLatin1String(name);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The time of a point: its last field.
qint64 pointTime(const QByteArray &line)
{
    return line.mid(line.lastIndexOf(' ') + 1).toLongLong();
}

// A field the point does not have: null in its series, or no such column
// in the database at all.
bool absent(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

// A reading as the database gives it back: each of value, max, min a float
// field when the text is a number, otherwise the text's string field, and
// never both.
QByteArray fieldsDiffer(const QJsonObject &point, int columns, const QStringList &texts)
{
    for (int i = 0; i < 3; ++i) {
        const QJsonValue number = point.value(QLatin1String(Kvt3Output::TextKeys[i]));
        const QJsonValue text = point.value(QLatin1String(Kvt3Output::InfluxTextKeys[i]));
        if (i >= columns) {
            if (!absent(number) || !absent(text))
                return "a field of a reading not taken";
            continue;
        }
        const QString expected = texts.value(i);
        if (const std::optional<double> value = Kvt3Output::decimal(expected)) {
            if (!number.isDouble() || number.toDouble() != *value || !absent(text))
                return "float field for " + expected.toUtf8();
        } else if (!text.isString() || text.toString() != expected || !absent(number)) {
            return "string field for " + expected.toUtf8();
        }
    }
    return {};
}

QString pointText(const QJsonObject &point)
{
    return QString::fromUtf8(QJsonDocument(point).toJson(QJsonDocument::Compact));
}

} // namespace

class TestInflux : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void recordingReadsBack_data();
    void recordingReadsBack();
    void gapLineReadsBack();
    void escapedPointsReadBack_data();
    void escapedPointsReadBack();

private:
    // A database of its own for each case: no point of one meets another's.
    QString createDatabase();
    // kvt3ctl record to `file`, against a fresh unit.
    bool record(const QStringList &args, const QString &file, const SimOptions &sim);

    QTemporaryDir m_config;
    QString m_linkDir;
    std::unique_ptr<QTemporaryDir> m_files;
    SimProcess m_sim;
    InfluxServer m_influx;
    int m_databases = 0;
    QByteArray m_ctlError;
};

void TestInflux::initTestCase()
{
    QVERIFY(m_config.isValid());
    QVERIFY2(QFile::exists(binPath("kvt3ctl")), "kvt3ctl is not built");
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    m_linkDir = m_config.path() + QStringLiteral("/KVT3_Demo/ports");
    QVERIFY(QDir().mkpath(m_linkDir));
    QVERIFY2(m_influx.start(), qPrintable(m_influx.errorString()));
}

void TestInflux::cleanupTestCase()
{
    m_sim.stop();
    m_influx.stop();
}

void TestInflux::init()
{
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

QString TestInflux::createDatabase()
{
    const QString name = QStringLiteral("kvt3_%1").arg(++m_databases);
    const InfluxServer::Reply reply = m_influx.query(QStringLiteral("CREATE DATABASE ") + name);
    if (reply.status != 200 || reply.body.contains("\"error\"")) {
        qWarning("CREATE DATABASE: %d %s", reply.status, reply.body.constData());
        return {};
    }
    return name;
}

bool TestInflux::record(const QStringList &args, const QString &file, const SimOptions &sim)
{
    QFile::remove(file);
    if (!m_sim.start(sim)) {
        m_ctlError = m_sim.errorString().toUtf8();
        return false;
    }
    QProcess ctl;
    ctl.start(binPath("kvt3ctl"), args + QStringList{QStringLiteral("-o"), file});
    if (!ctl.waitForFinished(WaitMs)) {
        ctl.kill();
        ctl.waitForFinished(WaitMs);
        m_ctlError = "kvt3ctl did not finish";
        return false;
    }
    m_ctlError = ctl.readAllStandardError();
    return ctl.exitStatus() == QProcess::NormalExit && ctl.exitCode() == 0;
}

void TestInflux::recordingReadsBack_data()
{
    QTest::addColumn<QStringList>("faults"); // of the simulated unit
    QTest::addColumn<bool>("peak");
    // The device as a link whose file name needs escaping as a tag; empty:
    // --port COM7.
    QTest::addColumn<QString>("linkName");
    QTest::newRow("numbers") << QStringList{} << false << QString();
    QTest::newRow("numbers with peaks") << QStringList{} << true << QString();
    // "+0012ﾃｽﾄ": texts, UTF-8 in string fields.
    QTest::newRow("Shift_JIS texts, odd device name")
        << QStringList{"--high-bytes"} << true << QStringLiteral("rig \"A\",1=b c");
    // Cut at the NUL: "+001", a number again.
    QTest::newRow("NUL in the value") << QStringList{"--nul-in-value"} << true << QString();
}

void TestInflux::recordingReadsBack()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, peak);
    QFETCH(QString, linkName);
    const QString database = createDatabase();
    QVERIFY(!database.isEmpty());

    constexpr int Count = 8;
    const QString file = m_files->filePath(QStringLiteral("run.lp"));
    QString port = QStringLiteral("COM%1").arg(Com);
    QStringList args{QStringLiteral("--port"), port};
    if (!linkName.isEmpty()) {
        // The simulator's link target is the pseudo-terminal; a link of our
        // own with the odd name points at the simulator's link.
        const QString link = m_files->filePath(linkName);
        QVERIFY(QFile::link(m_linkDir + QStringLiteral("/COM%1").arg(Com), link));
        args = QStringList{QStringLiteral("--device"), link};
        port = linkName;
    }
    args << QStringLiteral("record") << QStringLiteral("--format") << QStringLiteral("influx")
         << QStringLiteral("--count") << QString::number(Count) << QStringLiteral("--period-ms")
         << QStringLiteral("100")
         // A reply that a busy machine makes later than the 50 ms timeout is
         // a gap point, not the end of the run; gaps are checked as gaps below.
         << QStringLiteral("--reconnect");
    if (peak)
        args << QStringLiteral("--peak");

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(record(args, file, {.com = Com, .linkDir = m_linkDir, .extra = faults}),
             m_ctlError.constData());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QByteArray content = readFile(file);
    const QList<QByteArray> lines = linesOf(content);
    QCOMPARE(lines.size(), Count);

    // What each reading showed: the replies to its M (PP, PM), as the
    // window decodes them.
    QVERIFY(
        QTest::qWaitFor([&] { return m_sim.sent().size() >= m_sim.received().size(); }, WaitMs));
    const QList<QByteArray> commands = m_sim.received();
    const QList<QByteArray> replies = m_sim.sent();
    QList<QStringList> asked;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (commands.at(i) != "M")
            continue;
        QStringList texts;
        for (qsizetype j = i; j < qMin(i + (peak ? 3 : 1), commands.size()); ++j)
            texts << Kvt3Protocol::replyToText(replies.at(j).left(8));
        asked << texts;
    }

    const InfluxServer::Reply written = m_influx.write(database, content);
    QVERIFY2(written.status == 204, written.body.constData());
    QString error;
    const QList<QJsonObject> points
        = m_influx.select(database, QStringLiteral("SELECT * FROM kvt3"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(points.size(), Count);
    // Each reading is the unit's answer to its M, in order; an answer left
    // out is a gap point (a command a busy machine delivered too late may
    // not reach the unit at all: a gap with no M).
    int readings = 0;
    qsizetype nextAnswer = 0;
    const auto isALaterAnswer = [&](const QJsonObject &point) {
        while (nextAnswer < asked.size()) {
            if (fieldsDiffer(point, peak ? 3 : 1, asked.at(nextAnswer++)).isEmpty())
                return true;
        }
        return false;
    };
    for (int i = 0; i < Count; ++i) {
        const QJsonObject &point = points.at(i);
        QCOMPARE(point.value(QLatin1String("port")).toString(), port);
        const bool gap = !absent(point.value(QLatin1String("error")));
        if (gap) {
            const QByteArray differs = fieldsDiffer(point, 0, {});
            QVERIFY2(differs.isEmpty(), qPrintable(differs + ": " + pointText(point)));
        } else {
            QVERIFY2(isALaterAnswer(point), qPrintable("no answer in order: " + pointText(point)));
        }
        readings += !gap;
        // The file's time, in whole ms (the CSV's instants), within the run.
        const qint64 ns = point.value(QLatin1String("time")).toInteger();
        QCOMPARE(ns, pointTime(lines.at(i)));
        QCOMPARE(ns % 1'000'000, 0);
        QVERIFY(ns / 1'000'000 >= before && ns / 1'000'000 <= after);
        if (i > 0)
            QVERIFY(ns > points.at(i - 1).value(QLatin1String("time")).toInteger());
    }
    QVERIFY2(readings > 0, content.constData());
    // The answers left out are no more than the gaps.
    QVERIFY2(asked.size() - readings <= Count - readings, content.constData());
    // The faults reached the texts.
    if (faults.contains("--high-bytes"))
        QVERIFY2(content.contains("text=\"+") && QString::fromUtf8(content).contains(u"ﾃｽﾄ"),
                 content.constData());
    else
        QVERIFY2(!content.contains("text="), content.constData());
}

void TestInflux::gapLineReadsBack()
{
    // The unit vanishes after three readings; kvt3ctl writes a gap line and
    // reconnects to the unit plugged in again.
    const QString database = createDatabase();
    QVERIFY(!database.isEmpty());
    QVERIFY2(m_sim.start({.com = Com, .linkDir = m_linkDir, .extra = {"--vanish-after", "3"}}),
             qPrintable(m_sim.errorString()));
    const QString file = m_files->filePath(QStringLiteral("gap.lp"));
    QProcess ctl;
    ctl.start(binPath("kvt3ctl"),
              {"--port", QStringLiteral("COM%1").arg(Com), "record", "--format", "influx",
               "--reconnect", "-o", file});
    QVERIFY(ctl.waitForStarted(WaitMs));
    QVERIFY(m_sim.waitForExit());
    SimProcess second;
    QVERIFY2(second.start({.com = Com, .linkDir = m_linkDir, .extra = {"--seed", "7"}}),
             qPrintable(second.errorString()));
    QVERIFY(QTest::qWaitFor(
        [&] { return second.count("M") >= 3 || ctl.state() == QProcess::NotRunning; }, WaitMs));
    QVERIFY2(ctl.state() == QProcess::Running, ctl.readAllStandardError().constData());
    ::kill(pid_t(ctl.processId()), SIGINT);
    QVERIFY(ctl.waitForFinished(WaitMs));
    QCOMPARE(ctl.exitCode(), 0);

    // Three readings, the gap of the lost line, the new unit's readings; a
    // reply late on a busy machine may add a gap of its own.
    const QByteArray content = readFile(file);
    const QList<QByteArray> lines = linesOf(content);
    const QByteArray gapStart = "kvt3,port=COM7 error=\"";
    QVERIFY2(lines.size() >= 7, content.constData());

    const InfluxServer::Reply written = m_influx.write(database, content);
    QVERIFY2(written.status == 204, written.body.constData());
    QString error;
    const QList<QJsonObject> points
        = m_influx.select(database, QStringLiteral("SELECT * FROM kvt3"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(points.size(), lines.size());
    int lost = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QJsonObject &point = points.at(i);
        const QByteArray &line = lines.at(i);
        QCOMPARE(point.value(QLatin1String("time")).toInteger(), pointTime(line));
        if (line.startsWith(gapStart)) {
            const qsizetype from = gapStart.size();
            const QString reason = QString::fromUtf8(line.mid(from, line.lastIndexOf('"') - from));
            QCOMPARE(point.value(QLatin1String("error")).toString(), reason);
            lost += reason == QLatin1String("line lost");
            const QByteArray differs = fieldsDiffer(point, 0, {});
            QVERIFY2(differs.isEmpty(), qPrintable(differs + ": " + pointText(point)));
        } else {
            QVERIFY2(point.value(QLatin1String("value")).isDouble(), qPrintable(pointText(point)));
            QVERIFY(absent(point.value(QLatin1String("error"))));
        }
    }
    QCOMPARE(lost, 1);
}

void TestInflux::escapedPointsReadBack_data()
{
    // Points made by the writer, each kind of text that needs escaping.
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("peak");
    QTest::addColumn<QList<QStringList>>("readings"); // empty: a gap
    QTest::addColumn<QString>("error"); // of the gaps
    QTest::addColumn<QString>("storedPort"); // as the database keeps it
    const QList<QStringList> one{{"+0001.00"}};
    const QStringList peaks{"+0001.00", "+0002.00", "+0000.00"};
    QTest::newRow("quote and backslash")
        << "COM3" << true
        << QList<QStringList>{{"a\"b\\c", "\\", "\"\""}, {"\\\"", "+0002.00", "x\\"}} << QString()
        << "COM3";
    QTest::newRow("comma, equals, space in texts")
        << "COM3" << true << QList<QStringList>{{"1 ,=2", " = ", ",,"}} << QString() << "COM3";
    QTest::newRow("empty texts") << "COM3" << true
                                 << QList<QStringList>{{"", "", ""}, {"", "+0001.00", "-0001.00"}}
                                 << QString() << "COM3";
    QTest::newRow("Shift_JIS and other UTF-8")
        << "COM3" << false << QList<QStringList>{{"+0012ﾃｽﾄ"}, {"−１"}, {"µ°"}} << QString()
        << "COM3";
    QTest::newRow("line breaks as spaces")
        << "COM3" << false << QList<QStringList>{{"a\nb"}, {"\r\n"}} << QString() << "COM3";
    QTest::newRow("numbers") << "COM3" << true
                             << QList<QStringList>{{"+0012.67", "+0012.70", "+0012.60"},
                                                   {"-0000.00", "99999999", ".000001"},
                                                   {"-5", "5.", " 7 "}}
                             << QString() << "COM3";
    QTest::newRow("gap lines") << "COM3" << true << QList<QStringList>{{}, peaks, {}} << "line lost"
                               << "COM3";
    QTest::newRow("gap, reason with quotes")
        << "COM3" << false << QList<QStringList>{{}} << "a \"b\" \\c"
        << "COM3";
    QTest::newRow("port: comma, equals, space")
        << "rig A,1=b" << false << one << QString() << "rig A,1=b";
    QTest::newRow("port: quotes") << "rig \"A\"" << false << one << QString() << "rig \"A\"";
    QTest::newRow("port: inner backslash") << "a\\b" << false << one << QString() << "a\\b";
    // Doubled where it would escape the next character; InfluxDB keeps both.
    QTest::newRow("port: backslash before a comma, space, equals")
        << "a\\,b\\ c\\=" << false << one << QString() << "a\\\\,b\\\\ c\\\\=";
    QTest::newRow("port: backslash at the end left out")
        << "a\\b\\" << false << one << QString() << "a\\b";
    QTest::newRow("port: line break") << "a\nb" << false << one << QString() << "a b";
    QTest::newRow("port: UTF-8") << "ユニット 1" << false << one << QString() << "ユニット 1";
}

void TestInflux::escapedPointsReadBack()
{
    QFETCH(QString, port);
    QFETCH(bool, peak);
    QFETCH(QList<QStringList>, readings);
    QFETCH(QString, error);
    QFETCH(QString, storedPort);
    const QString database = createDatabase();
    QVERIFY(!database.isEmpty());

    QByteArray lines;
    for (qsizetype i = 0; i < readings.size(); ++i) {
        const Kvt3Output::Row row{QDateTime::fromMSecsSinceEpoch(Ms0 + i * 200), readings.at(i),
                                  readings.at(i).isEmpty() ? error : QString()};
        lines += Kvt3Output::influxLine(port, peak, row);
    }
    const InfluxServer::Reply written = m_influx.write(database, lines);
    QVERIFY2(written.status == 204, qPrintable(written.body + "\n" + lines));

    QString problem;
    const QList<QJsonObject> points
        = m_influx.select(database, QStringLiteral("SELECT * FROM kvt3"), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(points.size(), readings.size());
    for (qsizetype i = 0; i < readings.size(); ++i) {
        const QJsonObject &point = points.at(i);
        QCOMPARE(point.value(QLatin1String("time")).toInteger(), (Ms0 + i * 200) * 1'000'000);
        QCOMPARE(point.value(QLatin1String("port")).toString(), storedPort);
        if (readings.at(i).isEmpty()) {
            QCOMPARE(point.value(QLatin1String("error")).toString(), error);
            const QByteArray differs = fieldsDiffer(point, 0, {});
            QVERIFY2(differs.isEmpty(), qPrintable(differs + ": " + pointText(point)));
            continue;
        }
        QStringList texts = readings.at(i);
        for (QString &text : texts)
            text.replace(QLatin1Char('\r'), QLatin1Char(' '))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QByteArray differs = fieldsDiffer(point, peak ? 3 : 1, texts);
        QVERIFY2(differs.isEmpty(), qPrintable(differs + ": " + pointText(point)));
        QVERIFY(absent(point.value(QLatin1String("error"))));
    }
}

QTEST_GUILESS_MAIN(TestInflux)
#include "tst_influx.moc"
