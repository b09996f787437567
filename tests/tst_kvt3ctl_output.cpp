// Where kvt3ctl record writes: files split by time, times in UTC, whole lines
// after a kill -9, FIFOs and full devices. The units are kvt3-unit-sim
// processes on real pseudo-terminals; the rows are judged against each
// unit's own log.
#include "ctl_units.h"
#include "duration.h"
#include "protocol.h"
#include "readings_in_order.h"
#include "sim_process.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WaitMs = SimProcess::CeilingMs;
// The child's local time: nine hours ahead of UTC, as a POSIX rule, so that
// local and UTC differ without any zone data installed.
constexpr char ChildZone[] = "XST-9";
constexpr int ChildOffsetS = 9 * 3600;

using Run = CtlRun;

// The value of each M of a unit, from its own log, as the program decodes it.
// An M the program gave up on (a busy machine can hold a reply beyond its
// timeout) is followed by the check of the reconnect rather than the next M:
// its row is a gap, so it is left out.
QStringList valuesInLog(const SimProcess &sim)
{
    const QList<QByteArray> commands = sim.received();
    const QList<QByteArray> replies = sim.sent();
    QStringList values;
    for (qsizetype i = 0; i < commands.size() && i < replies.size(); ++i) {
        if (commands.at(i) != "M")
            continue;
        if (i + 1 < commands.size() && commands.at(i + 1) != "M")
            continue;
        values << Kvt3Protocol::replyToText(replies.at(i).left(8));
    }
    return values;
}

// Whether no one holds the pseudo-terminal in exclusive mode. A program that
// is killed leaves the mode set; the simulated unit clears it once it sees
// the last other descriptor closed, a moment later.
bool notExclusive(const QString &slave)
{
    const int fd = ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false; // EBUSY: held (or not there at all)
    int exclusive = 1;
    const bool got = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return got && exclusive == 0;
}

// A written time, "2026-12-17T08:59:59.800+09:00" or "...Z", in ms since the
// epoch, and the wall-clock fields it shows.
struct Written
{
    qint64 ms = 0;
    QString fields; // yyyyMMdd-HHmm of the clock it is written in
    bool utc = false;
};

std::optional<Written> writtenTime(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return Written{time.toMSecsSinceEpoch(),
                   match.captured(1) + match.captured(2) + match.captured(3) + '-'
                       + match.captured(4) + match.captured(5),
                   match.captured(6) == QLatin1String("Z")};
}

// The rows of one recording file, each checked as a whole line of its format.
struct Parsed
{
    bool ok = true;
    QString why;
    bool hadHeader = false;
    QList<QByteArray> lines; // without the header
};

Parsed notWhole(const QString &why)
{
    Parsed parsed;
    parsed.ok = false;
    parsed.why = why;
    return parsed;
}

Parsed parseWhole(const QByteArray &bytes, const QString &format, int units, bool peak = false)
{
    Parsed parsed;
    if (bytes.isEmpty())
        return parsed;
    if (!bytes.endsWith('\n'))
        return notWhole(QStringLiteral("ends inside a line"));
    QList<QByteArray> lines = linesOf(bytes);
    if (format == QLatin1String("csv")) {
        QByteArray header = "time";
        for (int i = 0; i < units; ++i) {
            const QByteArray name = "COM" + QByteArray::number(i + 1);
            header += ',' + name + (peak ? ',' + name + " max," + name + " min" : QByteArray());
        }
        if (units == 1)
            header = peak ? "time,value,max,min" : "time,value";
        if (lines.constFirst() != header)
            return notWhole(QStringLiteral("header %1").arg(QString::fromUtf8(lines.first())));
        parsed.hadHeader = true;
        lines.removeFirst();
    }
    static const QRegularExpression influx(QStringLiteral(
        "^kvt3,port=COM\\d+ ((value|max|min)=[-0-9.]+|(text|max_text|min_text|error)=\"[^\"]*\")"
        "(,((value|max|min)=[-0-9.]+|(text|max_text|min_text)=\"[^\"]*\"))* \\d{19}$"));
    for (const QByteArray &line : std::as_const(lines)) {
        bool good = false;
        if (format == QLatin1String("csv")) {
            const QList<QByteArray> fields = line.split(',');
            good = fields.size() == 1 + units * (peak ? 3 : 1)
                && writtenTime(QString::fromLatin1(fields.first())).has_value();
        } else if (format == QLatin1String("jsonl")) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            good = writtenTime(object.value(QStringLiteral("time")).toString()).has_value()
                && object.contains(QStringLiteral("value"));
        } else {
            good = influx.match(QString::fromUtf8(line)).hasMatch();
        }
        if (!good)
            return notWhole(QStringLiteral("line %1").arg(QString::fromUtf8(line)));
        parsed.lines << line;
    }
    return parsed;
}

} // namespace

class TestKvt3CtlOutput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void durations_data();
    void durations();
    void usageErrors_data();
    void usageErrors();
    void utcTimesFollowTheUnitsLog_data();
    void utcTimesFollowTheUnitsLog();
    void splitAcrossBoundaries_data();
    void splitAcrossBoundaries();
    void splitRefusesAnExistingFile();
    void killedAtRandomMomentsLeavesWholeLines();
    void appendToAFifo();
    void appendToAFullDevice();

private:
    QProcessEnvironment childEnvironment() const;
    Run runCtl(const QStringList &args)
    {
        return m_ctl.run(QStringLiteral(KVT3CTL_PATH), args, childEnvironment());
    }
    std::unique_ptr<QProcess> startCtl(const QStringList &args,
                                       const QProcessEnvironment &env) const
    {
        return startProgram(QStringLiteral(KVT3CTL_PATH), args, env);
    }

    CtlUnits m_ctl;
};

void TestKvt3CtlOutput::initTestCase()
{
    QVERIFY(m_ctl.setUp());
    QVERIFY2(QFile::exists(QStringLiteral(KVT3CTL_PATH)), "kvt3ctl is not built");
    QVERIFY2(QFile::exists(SimProcess::programPath()), "kvt3-unit-sim is not built");
}

void TestKvt3CtlOutput::init()
{
    m_ctl.init();
}

void TestKvt3CtlOutput::cleanup()
{
    m_ctl.cleanup();
}

// English messages and a local time that is not UTC.
QProcessEnvironment TestKvt3CtlOutput::childEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    env.remove("LANGUAGE");
    env.insert("TZ", ChildZone);
    return env;
}

void TestKvt3CtlOutput::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms"); // -1: refused
    QTest::newRow("plain seconds") << "90" << 90'000LL;
    QTest::newRow("decimal seconds") << "2.5" << 2'500LL;
    QTest::newRow("below a millisecond") << "0.0001" << 1LL;
    QTest::newRow("s") << "45s" << 45'000LL;
    QTest::newRow("m") << "10m" << 600'000LL;
    QTest::newRow("h") << "1h" << 3'600'000LL;
    QTest::newRow("decimal h") << "1.5h" << 5'400'000LL;
    QTest::newRow("d") << "1d" << 86'400'000LL;
    QTest::newRow("a billion seconds") << "1000000000" << 1'000'000'000'000LL;
    QTest::newRow("beyond") << "1000000001" << -1LL;
    QTest::newRow("days beyond") << "20000d" << -1LL;
    QTest::newRow("zero") << "0" << -1LL;
    QTest::newRow("zero m") << "0m" << -1LL;
    QTest::newRow("empty") << "" << -1LL;
    QTest::newRow("unit alone") << "h" << -1LL;
    QTest::newRow("unknown unit") << "10x" << -1LL;
    QTest::newRow("capital") << "1H" << -1LL;
    QTest::newRow("two units") << "1h30m" << -1LL;
    QTest::newRow("space") << "10 m" << -1LL;
    QTest::newRow("negative") << "-5" << -1LL;
    QTest::newRow("exponent") << "1e3" << -1LL;
    QTest::newRow("no digits before the point") << ".5" << -1LL;
}

void TestKvt3CtlOutput::durations()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    const std::optional<qint64> parsed = parseDurationMs(text);
    QCOMPARE(parsed.value_or(-1), ms);
}

void TestKvt3CtlOutput::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said"); // after "kvt3ctl: ", before " (see kvt3ctl --help)"
    QTest::newRow("split below a minute")
        << QStringList{"record", "--split", "59s", "-o", "x-%H%M.csv"}
        << "--split needs a duration of at least 1m, such as 10m, 1h or 1d, not \"59s\"";
    QTest::newRow("split of half a minute")
        << QStringList{"record", "--split", "0.5m", "-o", "x-%H%M.csv"}
        << "--split needs a duration of at least 1m, such as 10m, 1h or 1d, not \"0.5m\"";
    QTest::newRow("split, bad unit")
        << QStringList{"record", "--split", "1w", "-o", "x-%H%M.csv"}
        << "--split needs a duration of at least 1m, such as 10m, 1h or 1d, not \"1w\"";
    QTest::newRow("split without -o")
        << QStringList{"record", "--split", "1h"} << "--split needs -o PATTERN";
    QTest::newRow("duration, bad unit")
        << QStringList{"record", "--duration", "5w"}
        << "--duration needs a number of seconds above 0, or one with s, m, h or d, not \"5w\"";
    QTest::newRow("split with read")
        << QStringList{"read", "--split", "1h"} << "--split is only for record";
    QTest::newRow("utc with check") << QStringList{"check", "--utc"} << "--utc is only for record";
}

void TestKvt3CtlOutput::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    const Run run = runCtl(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(QString::fromUtf8(run.err), "kvt3ctl: " + said + " (see kvt3ctl --help)\n");
}

void TestKvt3CtlOutput::utcTimesFollowTheUnitsLog_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("utc");
    QTest::newRow("csv, utc") << "csv" << true;
    QTest::newRow("jsonl, utc") << "jsonl" << true;
    QTest::newRow("jsonl, local") << "jsonl" << false;
}

void TestKvt3CtlOutput::utcTimesFollowTheUnitsLog()
{
    QFETCH(QString, format);
    QFETCH(bool, utc);
    QVERIFY(m_ctl.startUnits(1));
    ClockOffsets offsets{.beforeNs = ClockOffsets::now()};
    QStringList args = portArgs(1) << "record"
                                   << "--quiet"
                                   << "--count"
                                   << "6"
                                   << "--format"
                                   << format
                                   // a reply made late by a busy machine is a gap
                                   << "--reconnect";
    if (utc)
        args << "--utc";
    const Run run = runCtl(args);
    offsets.afterNs = ClockOffsets::now();
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QList<QByteArray> lines = linesOf(run.out);
    if (format == "csv")
        QCOMPARE(lines.takeFirst(), QByteArray("time,value"));
    QCOMPARE(lines.size(), 6);
    QVERIFY(allRepliesLogged(*m_ctl.units().at(0)));
    const QList<qint64> received = m_ctl.units().at(0)->receiveTimes("M");
    const auto gaps = std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
        return line.endsWith(',') || line.contains("\"error\"");
    });
    QVERIFY2(gaps < lines.size() && received.size() <= 6, run.out.constData());
    if (gaps == 0)
        QCOMPARE(received.size(), 6);
    for (int i = 0; i < lines.size(); ++i) {
        const QString text = format == "csv"
            ? QString::fromLatin1(lines.at(i).split(',').first())
            : QJsonDocument::fromJson(lines.at(i)).object().value("time").toString();
        const std::optional<Written> time = writtenTime(text);
        QVERIFY2(time, qPrintable(text));
        QCOMPARE(time->utc, utc);
        if (!utc)
            QVERIFY2(text.endsWith("+09:00"), qPrintable(text));
        // The tick began at that time and sent M then: not before it (but
        // for the two clocks' reading here), and far inside the period. A
        // gap's M may never have reached the unit.
        if (lines.at(i).endsWith(',') || lines.at(i).contains("\"error\""))
            continue;
        const bool sent = std::any_of(received.cbegin(), received.cend(), [&](qint64 ns) {
            const auto [least, most] = lateMs(ns, time->ms, offsets);
            return most > -2 && least < 200;
        });
        QVERIFY2(sent, qPrintable(QStringLiteral("%1: no M then").arg(text)));
    }
}

void TestKvt3CtlOutput::splitAcrossBoundaries_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("units");
    QTest::addColumn<bool>("utc");
    QTest::addColumn<bool>("bom");
    QTest::newRow("csv, two units, local, bom") << "csv" << 2 << false << true;
    QTest::newRow("jsonl, utc") << "jsonl" << 1 << true << false;
    QTest::newRow("influx, two units, local") << "influx" << 2 << false << false;
}

// A minute's files: the wall clock is stepped to shortly before a minute
// boundary twice (libfaketime), and the clock runs over each on its own.
void TestKvt3CtlOutput::splitAcrossBoundaries()
{
    QFETCH(QString, format);
    QFETCH(int, units);
    QFETCH(bool, utc);
    QFETCH(bool, bom);
    const QString library = fakeTimeLibrary();
    if (library.isEmpty())
        QSKIP("libfaketime is not installed (scripts/deps.sh installs faketime)");
    QVERIFY(m_ctl.startUnits(units));
    const QString offsetFile = m_ctl.tempPath("offset");
    qint64 offsetS = 0;
    auto setOffset = [&](qint64 seconds) {
        offsetS = seconds;
        QFile file(offsetFile + ".new");
        return file.open(QIODevice::WriteOnly)
            && file.write((seconds < 0 ? "" : "+") + QByteArray::number(seconds) + "\n") > 0
            && file.flush()
            && (file.close(), std::rename(qPrintable(offsetFile + ".new"), qPrintable(offsetFile)))
            == 0;
    };
    QVERIFY(setOffset(0));
    QProcessEnvironment env = childEnvironment();
    env.insert("LD_PRELOAD", library);
    env.insert("FAKETIME_TIMESTAMP_FILE", offsetFile);
    env.insert("FAKETIME_NO_CACHE", "1");
    env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    const QString dir = m_ctl.tempPath("out");
    QVERIFY(QDir().mkpath(dir));
    // With --reconnect, a reply held up beyond its timeout by a busy machine
    // is a gap row rather than the end.
    QStringList args = portArgs(units)
        << "record"
        << "--summary"
        << "--reconnect"
        << "--period-ms"
        << "100"
        << "--split"
        << "1m"
        << "--format" << format << "-o" << dir + "/run-%Y%m%d-%H%M%S.x";
    if (utc)
        args << "--utc";
    if (bom)
        args << "--bom";
    auto ctl = startCtl(args, env);
    QVERIFY(ctl);

    // The file of a minute, as the program names it.
    const auto fileOf = [&](qint64 ms) {
        const QDateTime at
            = QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, utc ? 0 : ChildOffsetS);
        return dir + at.toString("'/run-'yyyyMMdd'-'HHmm'00.x'");
    };
    const auto rowsIn = [&](const QString &path) {
        return QFile::exists(path) ? int(readFile(path).count('\n')) : 0;
    };
    const int header = format == "csv" ? 1 : 0;
    const int perTick = format == "csv" ? 1 : units;
    const auto ended = [&] {
        return ctl->state() == QProcess::NotRunning
            ? QStringLiteral("kvt3ctl ended (%1, exit %2): ")
                    .arg(ctl->exitStatus() == QProcess::CrashExit ? "crashed" : "normal")
                    .arg(ctl->exitCode())
                + QString::fromUtf8(ctl->readAllStandardError())
            : QString();
    };
    QVERIFY(QTest::qWaitFor(
        [&] {
            int rows = 0;
            for (const QFileInfo &file : QDir(dir).entryInfoList(QDir::Files))
                rows += rowsIn(file.filePath()) - header;
            return rows >= 3 * perTick || ctl->state() == QProcess::NotRunning;
        },
        WaitMs));
    {
        const QString why = ended();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // The wall clock of the child stepped to 1-2 s before the boundary after
    // next, so that it comes in a minute of its own: then the clock runs over
    // it, and rows fall on both sides.
    QList<qint64> boundaries;
    for (int step = 0; step < 2; ++step) {
        const qint64 realMs = nsOf(CLOCK_REALTIME) / 1'000'000;
        const qint64 wallMs = realMs + offsetS * 1000;
        const qint64 boundary = (wallMs + (utc ? 0 : ChildOffsetS * 1000LL)) / 60'000 * 60'000
            + 120'000 - (utc ? 0 : ChildOffsetS * 1000LL);
        boundaries << boundary;
        QVERIFY(setOffset(qint64(std::ceil((boundary - 2000 - realMs) / 1000.0))));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return rowsIn(fileOf(boundary)) >= header + 3 * perTick
                             || ctl->state() == QProcess::NotRunning;
                     },
                     WaitMs),
                 qPrintable(fileOf(boundary)));
        {
            const QString why = ended();
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
    }
    ::kill(pid_t(ctl->processId()), SIGINT);
    QVERIFY(ctl->waitForFinished(WaitMs));
    const QByteArray err = ctl->readAllStandardError();
    QVERIFY2(ctl->exitStatus() == QProcess::NormalExit && ctl->exitCode() == 0, err.constData());
    for (const auto &unit : m_ctl.units())
        QVERIFY(allRepliesLogged(*unit));

    // Every file complete on its own, each row in the file of its time, and
    // all rows together each unit's readings once, in order.
    QStringList files;
    for (const QFileInfo &file : QDir(dir).entryInfoList(QDir::Files, QDir::Name))
        files << file.filePath();
    QVERIFY2(files.size() >= 3, qPrintable(files.join(' ')));
    QList<QStringList> values(units);
    QList<int> gaps(units);
    QMap<QString, int> rowsPerFile;
    qint64 lastMs = 0;
    for (const QString &path : std::as_const(files)) {
        QByteArray bytes = readFile(path);
        if (bom) {
            QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), qPrintable(path));
            bytes = bytes.mid(3);
        }
        const Parsed parsed = parseWhole(bytes, format, units);
        QVERIFY2(parsed.ok, qPrintable(path + ": " + parsed.why));
        QCOMPARE(parsed.hadHeader, format == "csv");
        for (const QByteArray &line : parsed.lines) {
            qint64 ms = 0;
            if (format == "csv") {
                const QList<QByteArray> fields = line.split(',');
                const std::optional<Written> time = writtenTime(QString::fromLatin1(fields.at(0)));
                QCOMPARE(time->utc, utc);
                ms = time->ms;
                for (int i = 0; i < units; ++i) {
                    if (!fields.at(i + 1).isEmpty())
                        values[i] << QString::fromUtf8(fields.at(i + 1));
                    else
                        ++gaps[i];
                }
            } else if (format == "jsonl") {
                const QJsonObject object = QJsonDocument::fromJson(line).object();
                const std::optional<Written> time = writtenTime(object.value("time").toString());
                QCOMPARE(time->utc, utc);
                ms = time->ms;
                if (!object.value("value").isNull())
                    values[0] << object.value("value").toString();
                else
                    ++gaps[0];
            } else {
                const QList<QByteArray> parts = line.split(' ');
                // A gap's reason may hold spaces; the time is last.
                ms = line.mid(line.lastIndexOf(' ') + 1).toLongLong() / 1'000'000;
                const int unit = parts.at(0).mid(parts.at(0).indexOf("COM") + 3).toInt() - 1;
                if (parts.at(1).startsWith("value="))
                    values[unit] << QString::fromLatin1(parts.at(1).mid(6));
                else
                    ++gaps[unit];
            }
            QCOMPARE(fileOf(ms), path);
            // The two steps go forward, so the files in name order hold the
            // rows in order.
            QVERIFY(ms >= lastMs);
            lastMs = ms;
            ++rowsPerFile[path];
        }
    }
    for (const qint64 boundary : std::as_const(boundaries)) {
        QVERIFY2(rowsPerFile.value(fileOf(boundary - 1)) > 0, qPrintable(fileOf(boundary - 1)));
        QVERIFY2(rowsPerFile.value(fileOf(boundary)) > 0, qPrintable(fileOf(boundary)));
    }
    const QRegularExpression readings(QStringLiteral("readings: (\\d+)\n"));
    for (int i = 0; i < units; ++i) {
        QStringList logged = valuesInLog(*m_ctl.units().at(size_t(i)));
        if (format == "influx") {
            // Float fields, as the line protocol writes a number.
            for (QString &value : logged)
                value = QString::number(value.toDouble(), 'f', 2);
            for (QString &value : values[i])
                value = QString::number(value.toDouble(), 'f', 2);
        }
        // The unit's answers in order; one a busy machine made later than
        // the timeout is a gap.
        const std::optional<qsizetype> leftOut = answersLeftOut(values.at(i), logged);
        QVERIFY2(leftOut && *leftOut <= gaps.at(i), qPrintable(values.at(i).join(' ')));
        if (m_ctl.units().at(size_t(i))->count("M") == logged.size())
            QVERIFY2(err.contains("readings: " + QByteArray::number(logged.size()) + "\n"),
                     err.constData());
    }
}

void TestKvt3CtlOutput::splitRefusesAnExistingFile()
{
    QVERIFY(m_ctl.startUnits(1));
    // A year's file: the name stays the same while the test runs but on New
    // Year's Eve, when the second run below may start a file of its own.
    const QString pattern = m_ctl.tempPath("year-%Y.csv");
    const QString file = m_ctl.tempPath(
        QStringLiteral("year-%1.csv")
            .arg(QDateTime::currentDateTime().toOffsetFromUtc(ChildOffsetS).toString("yyyy")));
    {
        QFile existing(file);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("time,value\n");
    }
    const Run refused = runCtl(portArgs(1) << "record"
                                           << "--count"
                                           << "2"
                                           << "--split"
                                           << "1d"
                                           << "-o" << pattern);
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(QString::fromUtf8(refused.err),
             "kvt3ctl: " + file + " exists already; give --append to add to it, or another name\n");
    QVERIFY(m_ctl.units().at(0)->received().isEmpty());

    const Run appended = runCtl(portArgs(1) << "record"
                                            << "--quiet"
                                            << "--count"
                                            << "2"
                                            << "--split"
                                            << "1d"
                                            << "--append"
                                            << "--reconnect" // a late reply is a gap row
                                            << "-o" << pattern);
    QVERIFY2(appended.exitCode == 0, appended.err.constData());
    const QList<QByteArray> lines = linesOf(readFile(file));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.first(), QByteArray("time,value"));
}

// Each run is killed at a moment of its own: after a random number of rows,
// and a random fraction of a tick later. The files are appended to run after
// run, and must hold whole lines after every kill.
void TestKvt3CtlOutput::killedAtRandomMomentsLeavesWholeLines()
{
    constexpr int Units = 2;
    constexpr int Kills = 50;
    // How many times in a row a start check held in the kernel is run again.
    constexpr int KernelRepeats = 2;
    QVERIFY(m_ctl.startUnits(Units));
    const QStringList formats{"csv", "jsonl", "influx"};
    QRandomGenerator random(QRandomGenerator::global()->generate());
    int held = 0;
    for (int kill = 0; kill < Kills;) {
        const QString format = formats.at(kill % formats.size());
        const QString file = m_ctl.tempPath("killed." + format);
        const int rowsBefore = QFile::exists(file) ? int(readFile(file).count('\n')) : 0;
        const int rows = 1 + int(random.bounded(6));
        qsizetype receivedBefore = 0;
        for (const auto &unit : m_ctl.units())
            receivedBefore += unit->received().size();
        auto ctl = startCtl(portArgs(Units) << "record"
                                            << "--quiet"
                                            << "--peak"
                                            << "--reconnect"
                                            << "--period-ms"
                                            << "20"
                                            << "--format" << format << "--append"
                                            << "-o" << file,
                            withSerialLog(childEnvironment()));
        QVERIFY(ctl);
        const int perTick = format == "csv" ? 1 : Units;
        const int header = format == "csv" && rowsBefore == 0 ? 1 : 0;
        const bool cameOrEnded = QTest::qWaitFor(
            [&] {
                return readFile(file).count('\n') >= rowsBefore + header + rows * perTick
                    || ctl->state() == QProcess::NotRunning;
            },
            WaitMs);
        // Its serial log says where it stood; read only then, as the end below needs it.
        if (!cameOrEnded)
            QFAIL(qPrintable(QStringLiteral("no row and no end after kill %1: %2")
                                 .arg(kill)
                                 .arg(QString::fromLocal8Bit(ctl->readAllStandardError()))));
        if (ctl->state() == QProcess::NotRunning) {
            // Only a start check that the kernel held is run again.
            const Run run = endedRun(*ctl);
            SimProcess *unit = nullptr;
            const QString late = lateInTheKernel(run, m_ctl.units(), &unit);
            QVERIFY2(!late.isEmpty() && ++held <= KernelRepeats,
                     qPrintable(QStringLiteral("exit %1: %2\n%3")
                                    .arg(run.exitCode)
                                    .arg(QString::fromLocal8Bit(run.err),
                                         QString::fromLocal8Bit(run.serialLog))));
            qWarning("kvt3ctl's start check was held in the kernel (%s); with the unit plugged in "
                     "again, starting it once more",
                     qPrintable(late));
            QVERIFY2(unit->replug(), qPrintable(unit->errorString()));
            continue;
        }
        held = 0;
        QThread::usleep(random.bounded(20'000));
        ::kill(pid_t(ctl->processId()), SIGKILL);
        QVERIFY(ctl->waitForFinished(WaitMs));
        QCOMPARE(ctl->exitStatus(), QProcess::CrashExit);
        ++kill;
        // The next start finds the units as a fresh one would: every command
        // the killed one wrote received and answered (a reply that came after
        // the next one's open would be read as its own), exclusive mode gone.
        const Run killed = endedRun(*ctl);
        qsizetype written = 0;
        for (const SerialLogLine &line : serialLogLines(killed.serialLog))
            written += line.text.startsWith("TX ") ? 1 : 0;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         qsizetype received = 0;
                         for (const auto &unit : m_ctl.units())
                             received += unit->received().size();
                         return received - receivedBefore >= written;
                     },
                     WaitMs),
                 "a command of the killed kvt3ctl never reached its unit");
        for (const auto &unit : m_ctl.units()) {
            QVERIFY(allRepliesLogged(*unit));
            const QString slave = unit->ptyPath();
            QVERIFY2(QTest::qWaitFor([&] { return notExclusive(slave); }, WaitMs),
                     qPrintable(slave));
        }
        for (const QString &each : formats) {
            const QString path = m_ctl.tempPath("killed." + each);
            if (!QFile::exists(path))
                continue;
            const Parsed parsed = parseWhole(readFile(path), each, Units, true);
            QVERIFY2(parsed.ok,
                     qPrintable(
                         QStringLiteral("after kill %1: %2: %3").arg(kill).arg(path, parsed.why)));
        }
    }
}

void TestKvt3CtlOutput::appendToAFifo()
{
    QVERIFY(m_ctl.startUnits(1));
    const QString fifo = m_ctl.tempPath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader is there first, so that the writer's open does not wait.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const Run run = runCtl(portArgs(1) << "record"
                                       << "--count"
                                       << "3"
                                       << "--append"
                                       << "--reconnect" // a late reply is a gap row
                                       << "-o" << fifo);
    QByteArray got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    ::close(reader);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Only the program's own lines: the unit's check and the start, and a
    // gap's reconnect.
    for (const QByteArray &line : linesOf(run.err))
        QVERIFY2(line.startsWith("kvt3ctl: "), run.err.constData());
    const Parsed parsed = parseWhole(got, "csv", 1);
    QVERIFY2(parsed.ok, qPrintable(parsed.why));
    QCOMPARE(parsed.lines.size(), 3);
    if (!got.contains(",\n"))
        QCOMPARE(run.err.count('\n'), 2);
}

void TestKvt3CtlOutput::appendToAFullDevice()
{
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        QSKIP("no /dev/full");
    QVERIFY(m_ctl.startUnits(1));
    const Run run = runCtl(portArgs(1) << "record"
                                       << "--quiet"
                                       << "--count"
                                       << "3"
                                       << "--append"
                                       << "--reconnect" // a late reply's gap row fails alike
                                       << "-o"
                                       << "/dev/full");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(QString::fromUtf8(run.err),
             QStringLiteral("kvt3ctl: cannot write the output: No space left on device\n"));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestKvt3CtlOutput test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kvt3ctl_output.moc"
