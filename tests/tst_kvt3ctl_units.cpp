// kvt3ctl record on several units at once, and the recording's own
// timekeeping: each unit a kvt3-unit-sim process on a real pseudo-terminal,
// judged by what the program writes and by what each unit's log shows.
#include "ctl_units.h"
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
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WaitMs = SimProcess::CeilingMs;
// How many times a case is run again when the kernel held an exchange.
constexpr int KernelRepeats = 2;

using Run = CtlRun;

// What each tick of a unit showed, from its own log: the replies to M (and
// PP, PM after it with peaks), decoded as the program decodes them.
QList<QStringList> readingsInLog(const SimProcess &sim, bool peak)
{
    const QList<QByteArray> commands = sim.received();
    const QList<QByteArray> replies = sim.sent();
    QList<QStringList> readings;
    for (qsizetype i = 0; i < commands.size() && i < replies.size(); ++i) {
        if (commands.at(i) != "M")
            continue;
        QStringList texts;
        for (qsizetype j = i; j < qMin(i + (peak ? 3 : 1), replies.size()); ++j)
            texts << Kvt3Protocol::replyToText(replies.at(j).left(8));
        readings << texts;
    }
    return readings;
}

// The master side of a pseudo-terminal whose slave a child takes as stderr.
struct Terminal
{
    int master = -1;
    QString slave;
    QByteArray seen;

    bool open()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        slave = QString::fromLocal8Bit(::ptsname(master));
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void readAvailable()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            seen.append(buffer, n);
    }
    ~Terminal()
    {
        if (master >= 0)
            ::close(master);
    }
};

} // namespace

class TestKvt3CtlUnits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void usageErrors_data();
    void usageErrors();
    void severalUnitsOnOneSchedule_data();
    void severalUnitsOnOneSchedule();
    void aUnitUnpluggedWithoutReconnectEndsTheRecording();
    void aUnitUnpluggedReconnectsWhileTheOthersGoOn_data();
    void aUnitUnpluggedReconnectsWhileTheOthersGoOn();
    void startCheckFailureNamesTheUnit_data();
    void startCheckFailureNamesTheUnit();
    void exchangeHeldOutsideTheProgramIsTold_data();
    void exchangeHeldOutsideTheProgramIsTold();
    void alignPutsTicksOnMultiplesOfThePeriod();
    void limitEndsTheRecording_data();
    void limitEndsTheRecording();
    void statusLineOnATerminal_data();
    void statusLineOnATerminal();
    void noStatusLineWhenQuiet();
    void clockStepIsReported();

private:
    Run runCtl(const QStringList &args) { return m_ctl.run(QStringLiteral(KVT3CTL_PATH), args); }
    std::unique_ptr<QProcess> startCtl(const QStringList &args,
                                       const QProcessEnvironment &env = {}) const
    {
        return startProgram(QStringLiteral(KVT3CTL_PATH), args, env);
    }

    CtlUnits m_ctl;
};

void TestKvt3CtlUnits::initTestCase()
{
    QVERIFY(m_ctl.setUp());
    QVERIFY2(QFile::exists(QStringLiteral(KVT3CTL_PATH)), "kvt3ctl is not built");
    QVERIFY2(QFile::exists(SimProcess::programPath()), "kvt3-unit-sim is not built");
}

void TestKvt3CtlUnits::init()
{
    m_ctl.init();
}

void TestKvt3CtlUnits::cleanup()
{
    m_ctl.cleanup();
}

void TestKvt3CtlUnits::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said"); // after "kvt3ctl: ", before " (see kvt3ctl --help)"
    QTest::newRow("a unit twice") << QStringList{"--port", "COM1", "--port", "COM1", "record"}
                                  << "COM1 is given more than once";
    QTest::newRow("a unit twice, by number")
        << QStringList{"--port", "COM1", "--port", "1", "record"} << "COM1 is given more than once";
    QTest::newRow("a device twice")
        << QStringList{"--device", "/dev/null", "--port", "COM2", "--device", "/dev/null", "record"}
        << "/dev/null is given more than once";
    QTest::newRow("a bad port among several")
        << QStringList{"--port", "COM1", "--port", "COM99", "record"}
        << "--port needs COM1 to COM20, not \"COM99\"";
    QTest::newRow("two ports, not record")
        << QStringList{"--port", "COM1", "--port", "COM2", "check"}
        << "--port is given more than once";
    QTest::newRow("port and device, not record")
        << QStringList{"--port", "COM1", "--device", "/dev/null", "read"}
        << "--port and --device exclude each other";
    QTest::newRow("limit not a number") << QStringList{"record", "--stop-above", "high"}
                                        << "--stop-above needs a number, not \"high\"";
    QTest::newRow("limit not finite") << QStringList{"record", "--stop-below", "inf"}
                                      << "--stop-below needs a number, not \"inf\"";
    QTest::newRow("align with read")
        << QStringList{"read", "--align"} << "--align is only for record";
    QTest::newRow("limit with check")
        << QStringList{"check", "--stop-below", "1"} << "--stop-below is only for record";
}

void TestKvt3CtlUnits::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    const Run run = runCtl(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(QString::fromUtf8(run.err), "kvt3ctl: " + said + " (see kvt3ctl --help)\n");
}

void TestKvt3CtlUnits::severalUnitsOnOneSchedule_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("peak");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("byDevice"); // the unit given by its device path, between the others
    QTest::newRow("two, csv") << 2 << false << "csv" << 1;
    QTest::newRow("two with peaks, csv") << 2 << true << "csv" << 0;
    QTest::newRow("two, jsonl") << 2 << false << "jsonl" << 0;
    QTest::newRow("two with peaks, jsonl") << 2 << true << "jsonl" << 1;
    QTest::newRow("eight, csv") << 8 << false << "csv" << 3;
    QTest::newRow("eight, jsonl") << 8 << false << "jsonl" << 6;
    QTest::newRow("two with peaks, influx") << 2 << true << "influx" << 1;
    QTest::newRow("eight, influx") << 8 << false << "influx" << 2;
}

void TestKvt3CtlUnits::severalUnitsOnOneSchedule()
{
    QFETCH(int, count);
    QFETCH(bool, peak);
    QFETCH(QString, format);
    QFETCH(int, byDevice);
    QVERIFY(m_ctl.startUnits(count));
    // One unit by its device path, mixed with the COM numbers: the columns
    // keep the order of the command line.
    QStringList args;
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString device = m_ctl.units().at(size_t(i))->ptyPath();
        args << (i == byDevice ? QStringList{"--device", device} : portArgs(i + 1).mid(2 * i));
        names << (i == byDevice ? QFileInfo(device).fileName()
                                : QStringLiteral("COM%1").arg(i + 1));
    }
    const int ticks = 5;
    // --reconnect: a reply that a busy machine makes later than the 50 ms
    // timeout is that unit's gap in its tick's row, not the end of the run.
    args << "record"
         << "--count" << QString::number(ticks) << "--format" << format << "--reconnect";
    if (peak)
        args << "--peak";
    const Run run = runCtl(args);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const int perUnit = peak ? 3 : 1;
    QList<QByteArray> lines = linesOf(run.out);
    QList<QList<QStringList>> got(count); // by unit, its readings in order
    QList<int> gaps(count);
    QStringList times;
    auto take = [&](int u, const QStringList &texts, bool gap) {
        if (gap)
            ++gaps[u];
        else
            got[u] << texts;
    };
    if (format == "csv") {
        QStringList header{"time"};
        for (const QString &name : std::as_const(names)) {
            header << name;
            if (peak)
                header << name + " max" << name + " min";
        }
        QCOMPARE(QString::fromUtf8(lines.takeFirst()), header.join(','));
        QCOMPARE(lines.size(), ticks);
        for (const QByteArray &line : std::as_const(lines)) {
            const QStringList fields = QString::fromUtf8(line).split(',');
            QCOMPARE(fields.size(), 1 + count * perUnit);
            times << fields.first();
            for (int u = 0; u < count; ++u) {
                const QStringList texts = fields.mid(1 + u * perUnit, perUnit);
                take(u, texts, texts == QStringList(perUnit, QString()));
            }
        }
    } else if (format == "influx") {
        // kvt3,port=COM1 value=12.67[,max=12.7,min=12.6] <ns>, or a gap's
        // kvt3,port=COM1 error="..." <ns>
        QCOMPARE(lines.size(), ticks * count);
        const QRegularExpression point(
            QStringLiteral("^kvt3,port=(\\S+) (?:value=([-\\d.]+)(?:,max=([-\\d.]+),min=([-\\d."
                           "]+))?|(error=\"[^\"]+\")) (\\d+)$"));
        for (int t = 0; t < ticks; ++t) {
            for (int u = 0; u < count; ++u) {
                const QString line = QString::fromUtf8(lines.at(t * count + u));
                const QRegularExpressionMatch match = point.match(line);
                QVERIFY2(match.hasMatch(), qPrintable(line));
                QCOMPARE(match.captured(1), names.at(u));
                const bool gap = match.hasCaptured(5);
                QCOMPARE(match.hasCaptured(3), peak && !gap);
                if (u == 0)
                    times << match.captured(6);
                QCOMPARE(match.captured(6), times.last());
                QStringList numbers;
                for (int i = 0; i < perUnit && !gap; ++i)
                    numbers << QString::number(match.captured(2 + i).toDouble());
                take(u, numbers, gap);
            }
        }
    } else {
        QCOMPARE(lines.size(), ticks * count);
        for (int t = 0; t < ticks; ++t) {
            for (int u = 0; u < count; ++u) {
                const QJsonObject object
                    = QJsonDocument::fromJson(lines.at(t * count + u)).object();
                QCOMPARE(object.value("port").toString(), names.at(u));
                if (u == 0)
                    times << object.value("time").toString();
                // One time for the whole tick.
                QCOMPARE(object.value("time").toString(), times.last());
                QStringList texts;
                for (const char *key : {"value", "max", "min"}) {
                    if (texts.size() < perUnit)
                        texts << object.value(key).toString();
                }
                take(u, texts, object.contains("error"));
            }
        }
    }
    // Nothing per reading on stderr that is no terminal: one line per unit's
    // check and the start, and for a gap its reconnect's lines.
    if (std::all_of(gaps.cbegin(), gaps.cend(), [](int n) { return n == 0; }))
        QCOMPARE(run.err.count('\n'), count + 1);
    // Later each tick (same-length digits or ISO times compare as text).
    for (qsizetype t = 1; t < times.size(); ++t)
        QVERIFY2(times.at(t) > times.at(t - 1), qPrintable(times.join(' ')));
    // Each unit's readings are its own answers to its M, in order; an answer
    // left out is one of its gaps.
    for (int u = 0; u < count; ++u) {
        QVERIFY(allRepliesLogged(*m_ctl.units().at(size_t(u))));
        QList<QStringList> expected = readingsInLog(*m_ctl.units().at(size_t(u)), peak);
        if (format == "influx") {
            // The line protocol carries the number, not the text.
            for (QStringList &texts : expected) {
                for (QString &text : texts)
                    text = QString::number(text.toDouble());
            }
        }
        QVERIFY2(!got.at(u).isEmpty(), run.out.constData());
        const std::optional<qsizetype> leftOut = answersLeftOut(got.at(u), expected);
        QVERIFY2(leftOut && *leftOut <= gaps.at(u), run.out.constData());
    }
}

void TestKvt3CtlUnits::aUnitUnpluggedWithoutReconnectEndsTheRecording()
{
    QVERIFY(m_ctl.startUnits(2, {{}, {"--vanish-after", "3"}}));
    const QString file = m_ctl.tempPath("run.csv");
    const Run run = runCtl(portArgs(2) << "record"
                                       << "-o" << file);
    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.err.contains("COM2: reading M failed"), run.err.constData());
    const QList<QByteArray> lines = linesOf(readFile(file));
    QCOMPARE(lines.first(), QByteArray("time,COM1,COM2"));
    // The three whole ticks; the one that failed writes nothing.
    QCOMPARE(lines.size(), 4);
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> fields = line.split(',');
        QVERIFY2(fields.size() == 3 && !fields.at(1).isEmpty() && !fields.at(2).isEmpty(),
                 line.constData());
    }
}

void TestKvt3CtlUnits::aUnitUnpluggedReconnectsWhileTheOthersGoOn_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("jsonl") << "jsonl";
}

void TestKvt3CtlUnits::aUnitUnpluggedReconnectsWhileTheOthersGoOn()
{
    QFETCH(QString, format);
    QVERIFY(m_ctl.startUnits(2, {{}, {"--vanish-after", "3"}}));
    SimProcess &first = *m_ctl.units().at(0);
    SimProcess &second = *m_ctl.units().at(1);
    const QString file = m_ctl.tempPath("run.out");
    auto ctl = startCtl(portArgs(2) << "record"
                                    << "--reconnect"
                                    << "--summary"
                                    << "--period-ms"
                                    << "100"
                                    << "--format" << format << "-o" << file);
    QVERIFY(ctl);
    QVERIFY(second.waitForExit()); // unplugged after three readings
    // The first unit goes on meanwhile.
    const int before = first.count("M");
    QVERIFY(first.waitForReceived("M", before + 5));
    QVERIFY(ctl->state() == QProcess::Running);

    QVERIFY(second.replug());
    QVERIFY(second.waitForReceived("M", 3));
    ::kill(pid_t(ctl->processId()), SIGINT);
    QVERIFY(ctl->waitForFinished(WaitMs));
    QCOMPARE(ctl->exitCode(), 0);
    const QByteArray err = ctl->readAllStandardError();
    QVERIFY2(err.contains("COM2: reading M failed") && err.contains("COM2: unit back"),
             err.constData());
    // The summary's failures: COM2's loss, and on a busy machine perhaps a
    // late reply of either unit (a gap, as the loss is).
    const auto failures = [&](const char *port) {
        const QRegularExpression said(QLatin1String(port)
                                      + QStringLiteral(": failed readings: (\\d+)\n"));
        const QRegularExpressionMatch match = said.match(QString::fromUtf8(err));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    QVERIFY2(failures("COM1") >= 0 && failures("COM2") >= 1, err.constData());

    QList<QByteArray> lines = linesOf(readFile(file));
    QList<QString> firstTexts;
    QList<QString> secondTexts; // empty where it had none
    int absent = 0;
    if (format == "csv") {
        QCOMPARE(lines.takeFirst(), QByteArray("time,COM1,COM2"));
        for (const QByteArray &line : std::as_const(lines)) {
            const QList<QByteArray> fields = line.split(',');
            QCOMPARE(fields.size(), 3);
            firstTexts << QString::fromUtf8(fields.at(1));
            secondTexts << QString::fromUtf8(fields.at(2));
        }
    } else {
        QCOMPARE(lines.size() % 2, 0);
        for (qsizetype i = 0; i < lines.size(); i += 2) {
            const QJsonObject one = QJsonDocument::fromJson(lines.at(i)).object();
            const QJsonObject two = QJsonDocument::fromJson(lines.at(i + 1)).object();
            QCOMPARE(one.value("port").toString(), "COM1");
            QCOMPARE(two.value("port").toString(), "COM2");
            firstTexts << one.value("value").toString();
            secondTexts << two.value("value").toString();
            // A unit without a reading says why.
            for (const QJsonObject &object : {one, two}) {
                QCOMPARE(object.value("value").isNull(), object.contains("error"));
                if (object.contains("error"))
                    QVERIFY(!object.value("error").toString().isEmpty());
            }
        }
    }
    for (const QString &text : std::as_const(secondTexts))
        absent += text.isEmpty();
    QVERIFY2(absent >= 5, qPrintable(QString::number(absent)));
    // The first unit's readings, each its answer in order (a gap only where
    // the summary counts a failure), and the second's from both of its lives:
    // at most its three readings before the longest run of rows without it
    // (unplugged, then reconnecting), its new life's answers after.
    QVERIFY(allRepliesLogged(first) && allRepliesLogged(second));
    const auto shownOf = [](const QList<QString> &texts) {
        QList<QString> shown;
        for (const QString &text : texts) {
            if (!text.isEmpty())
                shown << text;
        }
        return shown;
    };
    const auto answersOf = [](const SimProcess &unit) {
        QList<QString> answers;
        for (const QStringList &texts : readingsInLog(unit, false))
            answers << texts.first();
        return answers;
    };
    const qsizetype firstGaps = firstTexts.count(QString());
    QCOMPARE(failures("COM1") == 0, firstGaps == 0);
    const std::optional<qsizetype> firstLeftOut
        = answersLeftOut(shownOf(firstTexts), answersOf(first));
    QVERIFY2(firstLeftOut && *firstLeftOut <= firstGaps, qPrintable(firstTexts.join(' ')));

    qsizetype runStart = 0, runLength = 0;
    for (qsizetype i = 0, length = 0; i < secondTexts.size(); ++i) {
        length = secondTexts.at(i).isEmpty() ? length + 1 : 0;
        if (length > runLength) {
            runLength = length;
            runStart = i - length + 1;
        }
    }
    QVERIFY(shownOf(secondTexts.mid(0, runStart)).size() <= 3);
    const QList<QString> newLife = shownOf(secondTexts.mid(runStart + runLength));
    QVERIFY2(!newLife.isEmpty(), qPrintable(secondTexts.join(' ')));
    QVERIFY2(answersLeftOut(newLife, answersOf(second)), qPrintable(secondTexts.join(' ')));
}

void TestKvt3CtlUnits::startCheckFailureNamesTheUnit_data()
{
    QTest::addColumn<QStringList>("faults"); // of the second unit; "gone": not there
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("not there") << QStringList{"gone"} << 3 << "COM2: ";
    QTest::newRow("does not verify")
        << QStringList{"--identity", "KVT4"} << 4 << "COM2: the unit on COM2";
}

void TestKvt3CtlUnits::startCheckFailureNamesTheUnit()
{
    QFETCH(QStringList, faults);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const bool gone = faults == QStringList{"gone"};
    QVERIFY(m_ctl.startUnits(gone ? 1 : 2, {{}, faults}));
    const QString link = m_ctl.linkDir() + "/COM2";
    if (gone) {
        QFile::remove(link);
        QVERIFY(QFile::link(m_ctl.tempPath("unplugged"), link));
    }
    const QString file = m_ctl.tempPath("run.csv");
    const Run run = runCtl(portArgs(2) << "record"
                                       << "-o" << file);
    if (gone)
        QFile::remove(link);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(said.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(file));
    QCOMPARE(m_ctl.units().at(0)->count("M"), 0);
}

void TestKvt3CtlUnits::exchangeHeldOutsideTheProgramIsTold_data()
{
    QTest::addColumn<QStringList>("faults"); // of the second unit
    QTest::addColumn<bool>("stopped"); // the first unit stopped between two ticks
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("held"); // the unit lateInTheKernel names, or none
    // Its next M reaches it only after kvt3ctl gave up, as when the kernel
    // holds it: nothing kvt3ctl did could have had the reply in time.
    QTest::newRow("first unit stopped") << QStringList{} << true << 5 << "COM1";
    // Failures a unit makes are the program's to report, never repeated.
    QTest::newRow("late reading") << QStringList{"--delay-ms", "120", "--late-commands", "M"}
                                  << false << 5 << "";
    QTest::newRow("mute at the check") << QStringList{"--mute"} << false << 4 << "";
}

void TestKvt3CtlUnits::exchangeHeldOutsideTheProgramIsTold()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, stopped);
    QFETCH(int, exitCode);
    QFETCH(QString, held);
    // A busy machine can hold another exchange in the kernel too, or this
    // row's command before the unit ever reads it: a verdict of a hold other
    // than the row's runs the row again, afresh, at most twice. A verdict of
    // no hold where the row has one fails at once.
    for (int repeat = 0;; ++repeat) {
        QVERIFY(m_ctl.startUnits(2, {{}, faults}));
        SimProcess &first = *m_ctl.units().at(0);
        SimProcess &second = *m_ctl.units().at(1);
        // A second between ticks: the first unit is stopped only once it has
        // answered, so that the command it misses is the next tick's.
        auto ctl = startCtl(portArgs(2) << "record"
                                        << "--period-ms"
                                        << "1000",
                            withSerialLog({}));
        QVERIFY(ctl);
        int readings = 0;
        if (stopped) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return first.count("M") >= 1 && first.sent().size() >= first.received().size();
                },
                WaitMs));
            readings = first.count("M");
            first.signal(SIGSTOP);
        }
        QVERIFY(ctl->waitForFinished(WaitMs));
        if (stopped)
            first.signal(SIGCONT);
        const Run run = endedRun(*ctl);
        // Each unit's log has every command written to it, and the late reply
        // too, before it is judged.
        const QList<SerialLogLine> lines = serialLogLines(run.serialLog);
        for (int i = 0; i < 2; ++i) {
            const SimProcess &each = *m_ctl.units().at(size_t(i));
            const qsizetype written
                = std::count_if(lines.cbegin(), lines.cend(), [&](const SerialLogLine &line) {
                      return line.unit == QStringLiteral("COM%1").arg(i + 1)
                          && line.text.startsWith("TX ");
                  });
            QVERIFY(QTest::qWaitFor([&] { return each.received().size() >= written; }, WaitMs));
        }
        if (stopped)
            QVERIFY(first.count("M") > readings);
        if (faults.contains("--delay-ms"))
            QVERIFY(allRepliesLogged(second));
        SimProcess *unit = nullptr;
        const QString late = lateInTheKernel(run, m_ctl.units(), &unit);
        const QString report = late + " / " + run.serialLog;
        if (!late.isEmpty() && unit != (held.isEmpty() ? nullptr : &first)
            && repeat < KernelRepeats) {
            qWarning("another exchange was held in the kernel (%s); the case once more",
                     qPrintable(late));
            m_ctl.cleanup();
            m_ctl.init();
            continue;
        }
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(late.isEmpty() == held.isEmpty(), qPrintable(report));
        QCOMPARE(unit, held.isEmpty() ? nullptr : &first);
        if (!held.isEmpty())
            QVERIFY2(late.startsWith(held + ": M written at "), qPrintable(late));
        return;
    }
}

void TestKvt3CtlUnits::alignPutsTicksOnMultiplesOfThePeriod()
{
    QVERIFY(m_ctl.startUnits(1));
    ClockOffsets offsets{.beforeNs = ClockOffsets::now()};
    const Run run = runCtl(portArgs(1) << "record"
                                       << "--align"
                                       << "--period-ms"
                                       << "250"
                                       << "--count"
                                       << "8"
                                       << "--format"
                                       << "jsonl");
    offsets.afterNs = ClockOffsets::now();
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QByteArray> lines = linesOf(run.out);
    QCOMPARE(lines.size(), 8);
    QVERIFY(allRepliesLogged(*m_ctl.units().at(0)));
    const QList<qint64> received = m_ctl.units().at(0)->receiveTimes("M");
    QCOMPARE(received.size(), 8);
    for (int i = 0; i < lines.size(); ++i) {
        const QString time = QJsonDocument::fromJson(lines.at(i)).object().value("time").toString();
        const qint64 ms = QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch();
        QVERIFY2(ms % 250 == 0, qPrintable(time));
        // The unit's own log: the reading went out at that moment, never
        // before it (but for the two clocks' reading here) and not long after.
        const auto [least, most] = lateMs(received.at(i), ms, offsets);
        QVERIFY2(most > -2 && least < 250,
                 qPrintable(
                     QStringLiteral("%1: M %2 to %3 ms after it").arg(time).arg(least).arg(most)));
    }
}

void TestKvt3CtlUnits::limitEndsTheRecording_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("option");
    QTest::addColumn<double>("limit");
    // The simulated value rises from 12.34 after the unit starts, past 13.12
    // some three seconds later: reached at once on a slow start, else later.
    QTest::newRow("above") << 1 << "--stop-above" << 13.12;
    QTest::newRow("below") << 1 << "--stop-below" << 100.0;
    QTest::newRow("above, two units") << 2 << "--stop-above" << 13.12;
}

void TestKvt3CtlUnits::limitEndsTheRecording()
{
    QFETCH(int, count);
    QFETCH(QString, option);
    QFETCH(double, limit);
    QVERIFY(m_ctl.startUnits(count));
    const QString file = m_ctl.tempPath("run.csv");
    const Run run
        = runCtl(portArgs(count) << "record"
                                 << "--quiet"
                                 << "--period-ms"
                                 << "100" << option << QString::number(limit) << "-o" << file);
    QCOMPARE(run.exitCode, 6);
    QList<QByteArray> lines = linesOf(readFile(file));
    lines.removeFirst();
    QVERIFY(!lines.isEmpty());
    const bool above = option == "--stop-above";
    auto reached = [&](const QByteArray &field) {
        const double value = field.toDouble();
        return above ? value >= limit : value <= limit;
    };
    // Every row before the last below the limit for every unit; the last
    // written, with the unit that reached it.
    for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
        for (const QByteArray &field : line.split(',').mid(1))
            QVERIFY2(!reached(field), line.constData());
    }
    const QList<QByteArray> last = lines.last().split(',');
    int unit = 1;
    while (unit < last.size() && !reached(last.at(unit)))
        ++unit;
    QVERIFY2(unit < last.size(), lines.last().constData());
    const QByteArray name = count == 1 ? "COM1" : "COM" + QByteArray::number(unit);
    const QByteArray said = "kvt3ctl: " + name + " read " + last.at(unit) + " at " + last.at(0)
        + ", reaching " + option.toUtf8() + " " + QByteArray::number(limit) + "; recording ends\n";
    QCOMPARE(run.err, said);
    for (const auto &sim : m_ctl.units()) {
        QVERIFY(allRepliesLogged(*sim));
        QCOMPARE(sim->count("M"), lines.size());
    }
}

void TestKvt3CtlUnits::statusLineOnATerminal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("left"); // the time left is shown
    QTest::newRow("duration") << QStringList{"--duration", "60"} << true;
    QTest::newRow("count") << QStringList{"--count", "1000"} << true;
    QTest::newRow("no end") << QStringList{} << false;
}

void TestKvt3CtlUnits::statusLineOnATerminal()
{
    QFETCH(QStringList, args);
    QFETCH(bool, left);
    QVERIFY(m_ctl.startUnits(2));
    Terminal terminal;
    QVERIFY(terminal.open());
    QProcess ctl;
    ctl.setStandardErrorFile(terminal.slave);
    // --reconnect: a reply made late by a busy machine is counted as failed,
    // not the end of the run.
    ctl.start(QStringLiteral(KVT3CTL_PATH),
              portArgs(2) << "record" << args << "--reconnect"
                          << "-o" << m_ctl.tempPath("run.csv"));
    QVERIFY(ctl.waitForStarted(WaitMs));
    // Rewritten in place once a second, each unit's last value in it: wait
    // for three of them.
    const QRegularExpression status(
        QStringLiteral("\r\x1b\\[Kelapsed \\d+:\\d\\d:\\d\\d, readings: \\d+, failed: \\d+, "
                       "COM1 [+-][\\d.]+, COM2 [+-][\\d.]+(, left \\d+:\\d\\d:\\d\\d)?(?=\\r)"));
    int withLeft = 0;
    auto count = [&] {
        terminal.readAvailable();
        int n = 0;
        withLeft = 0;
        auto it = status.globalMatch(QString::fromUtf8(terminal.seen));
        while (it.hasNext()) {
            withLeft += it.next().hasCaptured(1);
            ++n;
        }
        return n;
    };
    QVERIFY2(QTest::qWaitFor([&] { return count() >= 3; }, WaitMs), terminal.seen.constData());
    QCOMPARE(withLeft > 0, left);
    ::kill(pid_t(ctl.processId()), SIGINT);
    QVERIFY(ctl.waitForFinished(WaitMs));
    QCOMPARE(ctl.exitCode(), 0);
    terminal.readAvailable();
    // The line is cleared before the program ends, so the shell's prompt
    // does not land on it.
    QVERIFY2(terminal.seen.endsWith("\r\x1b[K"), terminal.seen.right(80).constData());
}

void TestKvt3CtlUnits::noStatusLineWhenQuiet()
{
    QVERIFY(m_ctl.startUnits(1));
    Terminal terminal;
    QVERIFY(terminal.open());
    QProcess ctl;
    ctl.setStandardErrorFile(terminal.slave);
    // Long enough for the first status line, which is due after a second:
    // the event loop takes due timers in order, so it would come before the
    // end even on a slow machine.
    ctl.start(QStringLiteral(KVT3CTL_PATH),
              portArgs(1) << "--quiet"
                          << "record"
                          << "--count"
                          << "15"
                          << "-o" << m_ctl.tempPath("run.csv"));
    QVERIFY(ctl.waitForFinished(WaitMs));
    QCOMPARE(ctl.exitCode(), 0);
    QCOMPARE(int(readFile(m_ctl.tempPath("run.csv")).count('\n')), 16);
    terminal.readAvailable();
    QCOMPARE(terminal.seen, QByteArray());
}

void TestKvt3CtlUnits::clockStepIsReported()
{
    const QString library = fakeTimeLibrary();
    if (library.isEmpty())
        QSKIP("libfaketime is not installed (scripts/deps.sh installs faketime)");
    QVERIFY(m_ctl.startUnits(1));
    const QString offsetFile = m_ctl.tempPath("offset");
    auto setOffset = [&](const QByteArray &offset) {
        QFile file(offsetFile + ".new");
        return file.open(QIODevice::WriteOnly) && file.write(offset + "\n") > 0 && file.flush()
            && (file.close(), std::rename(qPrintable(offsetFile + ".new"), qPrintable(offsetFile)))
            == 0;
    };
    QVERIFY(setOffset("+0"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", library);
    env.insert("FAKETIME_TIMESTAMP_FILE", offsetFile);
    env.insert("FAKETIME_NO_CACHE", "1");
    // The schedule's clock stays true; only the wall clock steps.
    env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    const QString file = m_ctl.tempPath("run.csv");
    auto ctl = startCtl(portArgs(1) << "record"
                                    << "--summary"
                                    << "--period-ms"
                                    << "100"
                                    << "-o" << file,
                        env);
    QVERIFY(ctl);
    SimProcess &unit = *m_ctl.units().at(0);
    QVERIFY(unit.waitForReceived("M", 3));
    QVERIFY(setOffset("+3600"));
    QVERIFY(QTest::qWaitFor([&] { return readFile(file).count('\n') >= 1 + 3 + 4; }, WaitMs));
    const int rowsThen = int(readFile(file).count('\n'));
    QVERIFY(unit.waitForReceived("M", unit.count("M") + 3));
    ::kill(pid_t(ctl->processId()), SIGINT);
    QVERIFY(ctl->waitForFinished(WaitMs));
    QCOMPARE(ctl->exitCode(), 0);
    const QString err = QString::fromUtf8(ctl->readAllStandardError());
    const QRegularExpression step(QStringLiteral(
        "kvt3ctl: the wall clock stepped by \\+(\\d+\\.\\d{3}) s between (\\S+) and (\\S+)\n"));
    const QRegularExpressionMatch said = step.match(err);
    QVERIFY2(said.hasMatch(), qPrintable(err));
    const double size = said.captured(1).toDouble();
    QVERIFY2(size > 3599 && size < 3601, qPrintable(err));
    // Once on stderr at the time, once in the summary.
    QCOMPARE(err.count(said.captured(0).mid(9)), 2);

    // The rows' times jump by the step between the two ticks it names; the
    // schedule itself went on as before.
    QList<QByteArray> lines = linesOf(readFile(file));
    lines.removeFirst();
    QVERIFY(lines.size() >= rowsThen - 1);
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(said.captured(3).toUtf8()))
            at = i;
    }
    QVERIFY2(at > 0, qPrintable(said.captured(3)));
    QVERIFY(lines.at(at - 1).startsWith(said.captured(2).toUtf8()));
    const QList<qint64> received = unit.receiveTimes("M");
    const qint64 gapMs = (received.at(at) - received.at(at - 1)) / 1'000'000;
    QVERIFY2(gapMs < 1000, qPrintable(QString::number(gapMs)));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestKvt3CtlUnits test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kvt3ctl_units.moc"
