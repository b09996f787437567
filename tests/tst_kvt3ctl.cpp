// kvt3ctl against the simulated unit (kvt3-unit-sim as a real process on a
// real pseudo-terminal): every command and exit code, judged by what the
// program prints and by what the unit's log shows it received and sent.
#include "comm_port_driver.h"
#include "ctl_units.h"
#include "protocol.h"
#include "readings_in_order.h"
#include "sim_process.h"
#include "x11_session.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// Every case's unit sits on COM6 unless a row names another port. portArgs builds the matching
// "--port COM6", and startSim uses it by default.
constexpr int Com = 6;
// One bound for every wait in this file: process start and finish, log lines and qWaitFor
// conditions. A hang fails the case after 30 s instead of stalling the suite.
constexpr int WaitMs = 30'000;

// kvt3ctl is looked up in the folder that holds the window program, so both come from the same
// build.
QString ctlPath()
{
    return QFileInfo(X11Session::programPath()).dir().filePath(QStringLiteral("kvt3ctl"));
}

// The simulated unit on COMn in a link folder of the test's own.
bool startSim(SimProcess &sim, const QString &linkDir, const QStringList &faults = {},
              int com = Com)
{
    // SimProcess::start gets the COM number, the case's link folder and the fault options as extra
    // arguments. On failure its error string goes to the test log, because callers only QVERIFY
    // the bool.
    const bool started = sim.start({.com = com, .linkDir = linkDir, .extra = faults});
    if (!started)
        qWarning("%s", qPrintable(sim.errorString()));
    return started;
}

using Run = CtlRun;

// The usual way to name the case's unit. usageErrorsSendNothing leaves it out or adds it on
// purpose to build the "port and device" and "port twice" rows.
QStringList portArgs()
{
    return {"--port", QStringLiteral("COM%1").arg(Com)};
}

// RFC 4180 records: quoted fields may hold commas, quotes and line breaks.
QList<QStringList> parseCsv(const QString &text)
{
    // Example trace of the line a,"b,""c""" followed by a newline. 'a' fills the first field, the
    // comma stores it, the quote opens a quoted field, each doubled quote adds one quote, the lone
    // quote closes it, and the newline ends the record. Result: {"a", "b,\"c\""}. Only '\n' ends a
    // record, so a '\r' before it would stay in the last field.
    QList<QStringList> records;
    QStringList record;
    QString field;
    // quoted: inside a quoted field, where commas and newlines are text. any: the current record
    // has content not yet stored, which decides whether input without a final newline still yields
    // its last record.
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // A doubled quote inside a quoted field is one literal quote. The extra ++i skips its
            // second half so it does not close the field.
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.isEmpty()) {
            quoted = true;
            any = true;
        } else if (c == ',') {
            record << field;
            field.clear();
            any = true;
        } else if (c == '\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // Input that ends without a newline still gives its last record; empty input gives no records
    // at all.
    if (any)
        records << (record << field);
    return records;
}

// The time column of CSV and JSONL output: date, T, time with exactly three millisecond digits,
// and a numeric ±hh:mm offset. A time ending in Z or without milliseconds does not match.
const QRegularExpression TimeFormat(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));

// What a value's "number" must be, by the row's form: each text is a number
// (the value cut short, "+001"), none is ("+0012ﾃｽﾄ"), or under line noise,
// where the text may be anything, null or the number the text reads as. The
// exact rule of what counts as a number is tested in tst_recording.
enum class Numbers { All, None, WhereReadable };

bool numberFits(Numbers numbers, const QString &text, const QJsonValue &number)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    switch (numbers) {
    case Numbers::All:
        return ok && number == QJsonValue(value);
    case Numbers::None:
        return number.isNull();
    case Numbers::WhereReadable:
        return number.isNull() || (ok && number == QJsonValue(value));
    }
    // Reached only for a Numbers value outside the three enumerators, which no data row produces.
    return false;
}

// Waits for `done` while the program runs; its messages if it ended first.
QByteArray waitWhileRunning(QProcess &ctl, const std::function<bool()> &done)
{
    // done() is checked again after the wait because qWaitFor also returns true when the process
    // has ended. Only a true done() counts as success. A timeout and an early exit both fall
    // through to the message.
    if (QTest::qWaitFor([&] { return done() || ctl.state() == QProcess::NotRunning; }, WaitMs)
        && done())
        return {};
    // The exit code is only meaningful if the program has ended; after a timeout it may still be
    // running, and stderr then holds whatever it has written so far.
    return "kvt3ctl ended early or too slowly (exit " + QByteArray::number(ctl.exitCode())
        + "): " + ctl.readAllStandardError();
}

// The window's way of holding a port, in a process of its own: the driver
// object with its QSerialPort lock and flock.
int holdPort(const QString &device)
{
    // Runs in the child made by main's --hold mode. The first stdout line, "holding" or "cannot
    // hold: …", is what portHeldByAnotherProcess waits for before it starts kvt3ctl, so the flush
    // must come before the blocking read.
    TCommPortDriver driver;
    const bool held = driver.setDevicePath(device) && driver.Connect();
    std::printf(held ? "holding\n" : "cannot hold: %s\n", qPrintable(driver.lastError()));
    std::fflush(stdout);
    if (!held)
        return 1;
    char c;
    // Holds the port until stdin reaches end of file, which the parent causes by closing its write
    // channel. The driver is destroyed on return, releasing the port.
    while (::read(STDIN_FILENO, &c, 1) > 0) { }
    return 0;
}

} // namespace

// Lets QTest store and fetch the Numbers column of valueBytesInBothFormats_data.
Q_DECLARE_METATYPE(Numbers)

class TestKvt3Ctl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void usageErrorsSendNothing_data();
    void usageErrorsSendNothing();
    void commands_data();
    void commands();
    void readPrintsOneReading_data();
    void readPrintsOneReading();
    void portMissing_data();
    void portMissing();
    void permissionDenied();
    void portHeldByAnotherProcess();
    void portHeldByTheWindow();
    void unitNotVerified_data();
    void unitNotVerified();
    void exchangeFailsAfterCheck_data();
    void exchangeFailsAfterCheck();
    void startCheckHeldOutsideTheProgramIsTold_data();
    void startCheckHeldOutsideTheProgramIsTold();
    void outputCannotBeWritten();
    void recordCountKeepsTheSchedule();
    void recordDuration();
    void recordEndsNormallyOnSignal_data();
    void recordEndsNormallyOnSignal();
    void recordPeakReadsAllThreeEachPeriod();
    void recordStopsAtFirstFailureWithoutReconnect();
    void recordReconnectsToANewUnit_data();
    void recordReconnectsToANewUnit();
    void existingFileIsRefusedAndUntouched();
    void appendAddsNoSecondHeader();
    void valueBytesInBothFormats_data();
    void valueBytesInBothFormats();

private:
    // The per-case temporary folder, recreated in init, so outputs of one case never meet
    // another's.
    QString tempPath(const QString &name) const { return m_files->filePath(name); }
    // The member form always uses the case's own unit and the link folder set up in initTestCase.
    bool startSim(const QStringList &faults = {}) { return ::startSim(*sim, m_linkDir, faults); }
    // Starts a long-running "record" on COM6 with the given options; callers stop it with a signal
    // and read the file afterwards.
    std::unique_ptr<QProcess> startRecord(const QStringList &args);
    // kvt3ctl against the case's unit (runChecked).
    Run runCtl(const QStringList &args, const QProcessEnvironment &env = {},
               const QString &program = ctlPath(), const QStringList &prefix = {});

    // Stands in for the config home: initTestCase points XDG_CONFIG_HOME at it, and the port links
    // live under it.
    QTemporaryDir m_config;
    QString m_linkDir;
    std::unique_ptr<QTemporaryDir> m_files;
    // A new unit for each case, made in init and destroyed in cleanup, so its logs of received and
    // sent bytes only cover that case.
    std::unique_ptr<SimProcess> sim;
    // The --hold helper of portHeldByAnotherProcess. It is kept here so cleanup can kill it if the
    // case fails while it still holds the port.
    std::unique_ptr<QProcess> m_helper;
};

void TestKvt3Ctl::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Both programs are required before any case runs; a missing build fails here with a clear
    // message instead of in every case.
    QVERIFY2(QFile::exists(ctlPath()), "kvt3ctl is not built");
    QVERIFY2(QFile::exists(SimProcess::programPath()), "kvt3-unit-sim is not built");
    // The program and the unit find COMn through this folder only.
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    // The same folder name is used for the session-based case, where it sits under the X11
    // session's config home.
    m_linkDir = m_config.path() + QStringLiteral("/KVT3_Demo/ports");
    QVERIFY(QDir().mkpath(m_linkDir));
}

void TestKvt3Ctl::init()
{
    // init makes no QVERIFY on the folder; a failed temporary folder would show up later as failed
    // file checks.
    m_files = std::make_unique<QTemporaryDir>();
    sim = std::make_unique<SimProcess>();
}

void TestKvt3Ctl::cleanup()
{
    // Kill the helper only if it is still running, so a case that already ended it is not waited
    // on again.
    if (m_helper && m_helper->state() != QProcess::NotRunning) {
        m_helper->kill();
        m_helper->waitForFinished(WaitMs);
    }
    m_helper.reset();
    // Resetting the unit before the folder stops the simulated unit before its files disappear.
    sim.reset();
    m_files.reset();
}

std::unique_ptr<QProcess> TestKvt3Ctl::startRecord(const QStringList &args)
{
    // Unlike runCtl, this returns at once with the process running, or a null pointer, which
    // callers QVERIFY.
    return startChecked(ctlPath(), portArgs() + QStringList{"record"} + args, *sim);
}

// With a prefix, its first element is the program started and the rest come before kvt3ctl's path.
// Example: {"setpriv", "--reuid=65534", …, "--"} with "--device PTY check" runs setpriv … --
// kvt3ctl --device PTY check.
Run TestKvt3Ctl::runCtl(const QStringList &args, const QProcessEnvironment &env,
                        const QString &program, const QStringList &prefix)
{
    return runChecked(prefix.isEmpty() ? program : prefix.first(),
                      prefix.isEmpty() ? args : prefix.mid(1) + QStringList{program} + args, *sim,
                      env);
}

// Each row pairs arguments with the one stderr line expected after "kvt3ctl: ". @file, @dir and
// @pty are replaced in the test by real paths, so rows can name files that only exist at run time.
void TestKvt3Ctl::usageErrorsSendNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said"); // the one line on stderr, after "kvt3ctl: "
    // Most messages end with the hint to --help. The device rows check a message without that
    // hint.
    auto usage = [](const QString &text) {
        return text + " (see kvt3ctl --help)";
    };
    // The order of this list matches the rate codes in commands_data: 4.7Hz is F0, 60Hz is code 5,
    // and 960Hz is the last one, A.
    const QString rates = "4.7Hz, 7.5Hz, 10Hz, 20Hz, 50Hz, 60Hz, 100Hz, 200Hz, 400Hz, 800Hz, 960Hz";
    QTest::newRow("no command") << QStringList{} << usage("no command given");
    QTest::newRow("unknown command")
        << QStringList{"measure"} << usage("unknown command \"measure\"");
    QTest::newRow("unknown option")
        << QStringList{"--fast", "check"} << usage("Unknown option 'fast'.");
    QTest::newRow("unknown record option")
        << QStringList{"record", "--every", "5"} << usage("Unknown option 'every'.");
    QTest::newRow("period below 20")
        << QStringList{"record", "--period-ms", "19"}
        << usage("--period-ms needs a whole number of at least 20, not \"19\"");
    QTest::newRow("period not a number")
        << QStringList{"record", "--period-ms", "fast"}
        << usage("--period-ms needs a whole number of at least 20, not \"fast\"");
    QTest::newRow("unknown rate") << QStringList{"rate", "961Hz"}
                                  << usage("unknown rate \"961Hz\": give one of " + rates
                                           + " or a code 0-9, A");
    QTest::newRow("lower-case code")
        << QStringList{"rate", "a"}
        << usage("unknown rate \"a\": give one of " + rates + " or a code 0-9, A");
    QTest::newRow("count and duration") << QStringList{"record", "--count", "3", "--duration", "1"}
                                        << usage("--count and --duration exclude each other");
    QTest::newRow("count zero") << QStringList{"record", "--count", "0"}
                                << usage("--count needs a whole number of at least 1, not \"0\"");
    QTest::newRow("duration zero")
        << QStringList{"record", "--duration", "0"}
        << usage(
               "--duration needs a number of seconds above 0, or one with s, m, h or d, not \"0\"");
    QTest::newRow("device is a file") << QStringList{"--device", "@file", "check"}
                                      << "--device @file: @file is not a character device";
    QTest::newRow("device is a folder") << QStringList{"--device", "@dir", "check"}
                                        << "--device @dir: @dir is not a character device";
    QTest::newRow("port out of range") << QStringList{"--port", "COM21", "check"}
                                       << usage("--port needs COM1 to COM20, not \"COM21\"");
    QTest::newRow("port not a number") << QStringList{"--port", "COMx", "check"}
                                       << usage("--port needs COM1 to COM20, not \"COMx\"");
    // The test adds "--port COM6" to this row, so --device and --port both appear.
    QTest::newRow("port and device") << QStringList{"--device", "@pty", "check"}
                                     << usage("--port and --device exclude each other");
    // With the test's own "--port COM6", COM4 makes two --port options.
    QTest::newRow("port twice") << QStringList{"--port", "COM4", "check"}
                                << usage("--port is given more than once");
    QTest::newRow("baud") << QStringList{"--baud", "9600", "check"}
                          << usage("--baud needs 115200 or 38400, not \"9600\"");
    QTest::newRow("zero without on/off") << QStringList{"zero"} << usage("zero needs on or off");
    QTest::newRow("zero on off") << QStringList{"zero", "on", "off"}
                                 << usage("unexpected argument \"off\" for zero");
    QTest::newRow("peak action") << QStringList{"peak", "hold"}
                                 << usage("peak needs start, stop or reset");
    QTest::newRow("extra argument")
        << QStringList{"check", "now"} << usage("unexpected argument \"now\" for check");
    QTest::newRow("append without -o")
        << QStringList{"record", "--append"} << usage("--append needs -o FILE");
    QTest::newRow("empty -o") << QStringList{"record", "-o", ""} << usage("-o needs a file name");
    QTest::newRow("peak with check")
        << QStringList{"check", "--peak"} << usage("--peak is only for read and record");
    QTest::newRow("format") << QStringList{"read", "--format", "xml"}
                            << usage("--format needs csv, jsonl or influx, not \"xml\"");
    QTest::newRow("bom with influx") << QStringList{"record", "--format", "influx", "--bom"}
                                     << usage("--bom is not for --format influx");
    QTest::newRow("record option with read")
        << QStringList{"read", "--count", "2"} << usage("--count is only for record");
    QTest::newRow("output with check")
        << QStringList{"check", "-o", "out.csv"} << usage("--output (-o) is only for record");
}

// A usage error must end with exit code 2 before the port is opened. That means nothing on stdout,
// exactly one stderr line, and an empty receive log on the unit started beforehand.
void TestKvt3Ctl::usageErrorsSendNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QVERIFY(startSim());
    // An empty regular file, so "--device" can be tested with a path that exists but is not a
    // character device.
    QFile file(tempPath("plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    for (QString &arg : args) {
        if (arg == "@file")
            arg = file.fileName();
        else if (arg == "@dir")
            arg = m_files->path();
        else if (arg == "@pty")
            arg = sim->ptyPath();
    }
    // The expected message names the same real paths that replaced the placeholders in the
    // arguments.
    said.replace("@file", file.fileName()).replace("@dir", m_files->path());
    // Example: {"check", "--peak"} has no port, so "--port COM6" goes in front. {"--port",
    // "COM21", "check"} already has one and gets none. The two named rows get one anyway, to make
    // the conflict.
    const bool withPort = !args.contains("--port") && !args.contains("--device");
    const QString tag = QTest::currentDataTag();
    const bool bothPorts = tag == "port and device" || tag == "port twice";
    const Run run = runCtl((withPort || bothPorts ? portArgs() : QStringList{}) + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(QString::fromUtf8(run.err), "kvt3ctl: " + said + "\n");
    // The unit's receive log is empty when the message shows, so the rejection happened before
    // anything reached the line.
    QVERIFY2(sim->received().isEmpty(), sim->received().join(' ').constData());
}

// sent is the command expected after the check's three commands. An empty one means the command
// needs nothing more, as for check itself.
void TestKvt3Ctl::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QByteArray>("sent"); // after the check; empty: nothing
    QTest::newRow("check") << QStringList{"check"} << QStringList{} << QByteArray("1.02\n")
                           << QByteArray();
    // --rate-code makes the unit report code 5, and kvt3ctl prints its name. The query "F?" is the
    // only command after the check.
    QTest::newRow("rate") << QStringList{"rate"} << QStringList{"--rate-code", "5"}
                          << QByteArray("60Hz\n") << QByteArray("F?");
    QTest::newRow("rate 960") << QStringList{"rate", "960Hz"} << QStringList{} << QByteArray("OK\n")
                              << QByteArray("FA");
    QTest::newRow("rate 4.7") << QStringList{"rate", "4.7hz"} << QStringList{} << QByteArray("OK\n")
                              << QByteArray("F0");
    QTest::newRow("rate code") << QStringList{"rate", "7"} << QStringList{} << QByteArray("OK\n")
                               << QByteArray("F7");
    QTest::newRow("zero on") << QStringList{"zero", "on"} << QStringList{} << QByteArray("OK\n")
                             << QByteArray("ZS");
    QTest::newRow("zero off") << QStringList{"zero", "off"} << QStringList{} << QByteArray("OK\n")
                              << QByteArray("ZR");
    QTest::newRow("peak start") << QStringList{"peak", "start"} << QStringList{}
                                << QByteArray("OK\n") << QByteArray("PS");
    QTest::newRow("peak stop") << QStringList{"peak", "stop"} << QStringList{} << QByteArray("OK\n")
                               << QByteArray("PH");
    QTest::newRow("peak reset") << QStringList{"peak", "reset"} << QStringList{}
                                << QByteArray("OK\n") << QByteArray("PR");
    QTest::newRow("check at 38400") << QStringList{"--baud", "38400", "check"} << QStringList{}
                                    << QByteArray("1.02\n") << QByteArray();
}

void TestKvt3Ctl::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, printed);
    QFETCH(QByteArray, sent);
    QVERIFY(startSim(faults));
    // Every successful command first sends the check "?", "U?", "V?" and then at most one command
    // of its own.
    const Run run = runCtl(portArgs() + args);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, printed);
    QList<QByteArray> expected{"?", "U?", "V?"};
    if (!sent.isEmpty())
        expected << sent;
    QCOMPARE(sim->received(), expected);

    // --quiet leaves stdout alone and stderr empty; --device reaches the same unit.
    const Run quiet = runCtl(QStringList{"--quiet", "--device", sim->ptyPath()} + args);
    // Running again on the same unit: only output and exit code are compared, because the unit's
    // log now also holds the first run's commands.
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.out, printed);
    QCOMPARE(quiet.err, QByteArray());
}

void TestKvt3Ctl::readPrintsOneReading_data()
{
    QTest::addColumn<bool>("peak");
    QTest::addColumn<QString>("format");
    QTest::newRow("value, csv") << false << "csv";
    QTest::newRow("peaks, csv") << true << "csv";
    QTest::newRow("value, jsonl") << false << "jsonl";
    QTest::newRow("peaks, jsonl") << true << "jsonl";
    QTest::newRow("value, influx") << false << "influx";
    QTest::newRow("peaks, influx") << true << "influx";
}

// read sends one M, or M, PP, PM with --peak, after the check. Each format's output is compared
// with the unit's own replies, decoded by Kvt3Protocol::replyToText from their first eight bytes.
void TestKvt3Ctl::readPrintsOneReading()
{
    QFETCH(bool, peak);
    QFETCH(QString, format);
    QVERIFY(startSim());
    QStringList args = portArgs() << "read"
                                  << "--format" << format;
    if (peak)
        args << "--peak";
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Run run = runCtl(args);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Replies from index 3 on are the answers to the reading commands, since the first three
    // answer the check.
    QList<QByteArray> commands{"?", "U?", "V?", "M"};
    if (peak)
        commands << "PP"
                 << "PM";
    QCOMPARE(sim->received(), commands);
    QVERIFY(allRepliesLogged(*sim));
    QStringList texts;
    for (const QByteArray &reply : sim->sent().mid(3))
        texts << Kvt3Protocol::replyToText(reply.left(8));
    QCOMPARE(texts.size(), commands.size() - 3);

    const QString out = QString::fromUtf8(run.out);
    if (format == "csv") {
        // Exactly a header and one data row. The header has max and min only with --peak, and the
        // remaining fields must equal the decoded replies in order.
        const QList<QStringList> records = parseCsv(out);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0),
                 peak ? QStringList({"time", "value", "max", "min"})
                      : QStringList({"time", "value"}));
        QVERIFY2(TimeFormat.match(records.at(1).at(0)).hasMatch(), qPrintable(out));
        QCOMPARE(records.at(1).mid(1), texts);
    } else if (format == "influx") {
        // kvt3,port=COM7 value=12.34[,max=...,min=...] <ns>, no header.
        QCOMPARE(out.count('\n'), 1);
        // Split on spaces into three parts: measurement with port tag, the field list, and the
        // timestamp. Decoded texts with spaces would change that count, and the sim's plain values
        // are assumed to have none.
        const QStringList parts = out.trimmed().split(' ');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(0), QStringLiteral("kvt3,port=COM%1").arg(Com));
        const QStringList fields = parts.at(1).split(',');
        QCOMPARE(fields.size(), texts.size());
        for (qsizetype i = 0; i < fields.size(); ++i) {
            // Fields are expected in the order value, max, min, matching the order of the replies,
            // and compared as doubles so that "+0012.34" and 12.34 are equal.
            const QString key = std::array{"value", "max", "min"}[size_t(i)];
            QVERIFY2(fields.at(i).startsWith(key + '='), qPrintable(out));
            QCOMPARE(fields.at(i).mid(key.size() + 1).toDouble(), texts.at(i).toDouble());
        }
        // Nanoseconds that are whole milliseconds and fall between the clock readings taken before
        // and after the run.
        const qint64 ns = parts.at(2).toLongLong();
        QCOMPARE(ns % 1'000'000, 0);
        QVERIFY2(ns / 1'000'000 >= before && ns / 1'000'000 <= after, qPrintable(out));
    } else {
        QCOMPARE(out.count('\n'), 1);
        // JSONL keeps the reply text as a string next to its parsed number. Only min_number is
        // checked for the peak pair, together with max's text.
        const QJsonObject object = QJsonDocument::fromJson(run.out).object();
        QVERIFY(TimeFormat.match(object.value("time").toString()).hasMatch());
        QCOMPARE(object.value("value").toString(), texts.at(0));
        QCOMPARE(object.value("number").toDouble(), texts.at(0).toDouble());
        QCOMPARE(object.contains("max"), peak);
        if (peak) {
            QCOMPARE(object.value("max").toString(), texts.at(1));
            QCOMPARE(object.value("min_number").toDouble(), texts.at(2).toDouble());
        }
    }
}

// named is the path the error must mention; @gone becomes a path in the case folder that is never
// created.
void TestKvt3Ctl::portMissing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named"); // the device the message must name
    QTest::newRow("dangling COM link") << QStringList{"--port", "COM9"} << "@gone";
    QTest::newRow("device path") << QStringList{"--device", "@gone"} << "@gone";
    // Without a link, COM20 is the fixed table's /dev/ttyACM7.
    QTest::newRow("fixed table") << QStringList{"--port", "COM20"} << "/dev/ttyACM7";
}

// No unit is started: every row points at something missing. Exit 3 plus "does not exist" and the
// path are expected.
void TestKvt3Ctl::portMissing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    // The fixed-table row only works where that device is absent; a machine that has one would
    // make the check succeed.
    if (named == "/dev/ttyACM7" && QFile::exists(named))
        QSKIP("this machine has a /dev/ttyACM7");
    const QString gone = tempPath("unplugged-adapter");
    const QString link = m_linkDir + "/COM9";
    QFile::remove(link);
    // COM9's link points at the missing path. The "fixed table" row uses COM20, so this link does
    // not concern it.
    QVERIFY(QFile::link(gone, link));
    args.replaceInStrings("@gone", gone);
    named.replace("@gone", gone);
    const Run run = runCtl(args + QStringList{"check"});
    // Removed before the assertions, so a failing check does not leave a dangling COM9 in the
    // shared link folder.
    QFile::remove(link);
    QCOMPARE(run.exitCode, 3);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(named.toLocal8Bit()) && run.err.contains("does not exist"),
             run.err.constData());
}

// Exit 3 with a message naming the permission problem, the dialout group and the device. The unit
// must have received nothing.
void TestKvt3Ctl::permissionDenied()
{
    QVERIFY(startSim());
    // An empty prefix runs kvt3ctl directly; as root it goes through setpriv.
    QStringList prefix;
    if (::geteuid() == 0) {
        // Root opens anything; run the program as nobody instead.
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("running as root without setpriv");
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    } else {
        // Removes every permission bit from the pty, so a non-root user cannot open it.
        QVERIFY(QFile::setPermissions(sim->ptyPath(), {}));
    }
    const Run run = runCtl({"--device", sim->ptyPath(), "check"}, {}, ctlPath(), prefix);
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("permission denied") && run.err.contains("dialout")
                 && run.err.contains(sim->ptyPath().toLocal8Bit()),
             run.err.constData());
    QVERIFY(sim->received().isEmpty());
}

// A second process holds the port through the window's driver. kvt3ctl must refuse with exit 3 and
// name that holder by program name and pid, then succeed once the holder is gone.
void TestKvt3Ctl::portHeldByAnotherProcess()
{
    QVERIFY(startSim());
    // The helper is this test binary started again in --hold mode. Its stderr is forwarded so a
    // failure to hold shows in the test log, while stdout stays readable for the "holding" line.
    m_helper = std::make_unique<QProcess>();
    m_helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_helper->start(QCoreApplication::applicationFilePath(), {"--hold", sim->ptyPath()});
    QVERIFY(m_helper->waitForStarted(WaitMs));
    // kvt3ctl starts only after "holding" arrives, so the lock is surely in place when it tries
    // the port.
    QVERIFY(QTest::qWaitFor([&] { return m_helper->canReadLine(); }, WaitMs));
    QCOMPARE(m_helper->readLine(), QByteArray("holding\n"));

    const Run run = runCtl(portArgs() + QStringList{"check"});
    QCOMPARE(run.exitCode, 3);
    // The holder is expected under this test binary's name and the helper's pid, not under the
    // unit's process, which also has the pty open.
    const QByteArray holder
        = QStringLiteral("tst_kvt3ctl (pid %1)").arg(m_helper->processId()).toLocal8Bit();
    QVERIFY2(run.err.contains("held by another program") && run.err.contains(holder),
             run.err.constData());
    // Not the unit at the far end of the line.
    QVERIFY2(!run.err.contains("kvt3-unit-sim"), run.err.constData());
    QVERIFY(sim->received().isEmpty());

    // Closing stdin ends the helper's read loop, so it exits and releases the port; then the same
    // check has to pass.
    m_helper->closeWriteChannel();
    QVERIFY(m_helper->waitForFinished(WaitMs));
    QCOMPARE(runCtl(portArgs() + QStringList{"check"}).exitCode, 0);
}

// The real window holds COM3, and kvt3ctl must report the window's program name and pid plus the
// device, while sending nothing to the unit.
void TestKvt3Ctl::portHeldByTheWindow()
{
    QVERIFY2(X11Session::haveDisplay(), "needs an X display: run the suite through ./test");
    X11Session session;
    // The unit's link is created in the session's own config home, not in this suite's folder.
    const QString linkDir = session.configHome() + "/KVT3_Demo/ports";
    QVERIFY(QDir().mkpath(linkDir));
    SimProcess unit;
    // COM3 rather than COM6, the port the window has preselected.
    QVERIFY(::startSim(unit, linkDir, {}, 3));
    QString window;
    std::unique_ptr<QProcess> program(session.startShowingWindow(nullptr, &window));
    QVERIFY(!window.isEmpty());
    // 接続確認 with COM3 preselected; the window holds the port from then on.
    const QPoint checkButton{532 + 37, 88 + 12};
    // Clicks are repeated because the window may not yet react when it first appears. After each
    // click it waits up to two seconds for "V?", the last check command, before clicking again.
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (unit.received().contains("V?"))
                return true;
            X11Session::clickAt(window, checkButton.x(), checkButton.y());
            return QTest::qWaitFor([&] { return unit.received().contains("V?"); }, 2000);
        },
        WaitMs));

    // Run with the session's environment, so kvt3ctl works with the same configuration as the
    // window.
    const Run run = runCtl({"--port", "COM3", "check"}, session.environment());
    QCOMPARE(run.exitCode, 3);
    const QByteArray holder
        = QStringLiteral("KVT3_Demo (pid %1)").arg(program->processId()).toLocal8Bit();
    QVERIFY2(run.err.contains(holder) && run.err.contains(unit.ptyPath().toLocal8Bit()),
             run.err.constData());
    // Exactly one "?" in the unit's log, the window's. kvt3ctl was refused without reaching the
    // unit.
    QCOMPARE(unit.received().count("?"), 1);

    // The window is ended here and not in cleanup, because it belongs to this case's local
    // session.
    program->terminate();
    QVERIFY(program->waitForFinished(WaitMs));
}

// Each row pairs a unit fault with the step number and the text fragment the error must contain.
void TestKvt3Ctl::unitNotVerified_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mute") << QStringList{"--mute"} << 1 << "\"OK\"";
    QTest::newRow("NG") << QStringList{"--ng"} << 1 << "\"OK\"";
    QTest::newRow("short identity") << QStringList{"--identity", "KV"} << 2 << "4 characters";
    QTest::newRow("other identity") << QStringList{"--identity", "KVT4"} << 3 << "\"KVT3\"";
    QTest::newRow("no version") << QStringList{"--no-version"} << 4 << "4 characters";
}

void TestKvt3Ctl::unitNotVerified()
{
    QFETCH(QStringList, faults);
    QFETCH(int, step);
    QFETCH(QString, expected);
    QVERIFY(startSim(faults));
    // check, read and record must all fail the same way, with exit 4, empty stdout and the same
    // step and expectation on stderr, on the one unit.
    for (const char *command : {"check", "read", "record"}) {
        const Run run = runCtl(portArgs() + QStringList{command, "--quiet"});
        QCOMPARE(run.exitCode, 4);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(QStringLiteral("step %1").arg(step).toLatin1())
                     && run.err.contains(expected.toLatin1()),
                 run.err.constData());
    }
    // None of the three runs got as far as a reading.
    QVERIFY(!sim->received().contains("M"));
}

// command is the exchange expected to fail after a passing check, and it must be the last one the
// unit received.
void TestKvt3Ctl::exchangeFailsAfterCheck_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("read, mute") << QStringList{"--mute-after", "3"} << QStringList{"read"}
                                << QByteArray("M");
    // The counts match the commands sent: three replies for the check, then M and PP make five, so
    // PM is the one the row expects to fail.
    QTest::newRow("read --peak, PM mute")
        << QStringList{"--mute-after", "5"} << QStringList{"read", "--peak"} << QByteArray("PM");
    QTest::newRow("rate, bad code")
        << QStringList{"--rate-code", "a"} << QStringList{"rate"} << QByteArray("F?");
    QTest::newRow("rate write, mute")
        << QStringList{"--mute-after", "3"} << QStringList{"rate", "A"} << QByteArray("FA");
    QTest::newRow("zero on, late") << QStringList{"--delay-ms", "120", "--late-commands", "ZS"}
                                   << QStringList{"zero", "on"} << QByteArray("ZS");
    QTest::newRow("peak start, lower-case ok")
        << QStringList{"--mute-after", "3"} << QStringList{"peak", "start"} << QByteArray("PS");
}

void TestKvt3Ctl::exchangeFailsAfterCheck()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, command);
    QVERIFY(startSim(faults));
    const Run run = runCtl(portArgs() + args);
    // Exit 5 separates a failed exchange after the check from the check's own failure, exit 4 in
    // unitNotVerified.
    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.err.contains(command) && run.err.contains("failed"), run.err.constData());
    QCOMPARE(sim->received().last(), command);
}

// told says whether lateInTheKernel must find the delay outside kvt3ctl, by a non-empty answer.
void TestKvt3Ctl::startCheckHeldOutsideTheProgramIsTold_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("stopped"); // the unit stopped while kvt3ctl waits
    QTest::addColumn<bool>("told"); // lateInTheKernel proves it
    // The command reaches the unit only after kvt3ctl gave up, as when the
    // kernel holds it: nothing kvt3ctl did could have had the reply in time.
    QTest::newRow("unit stopped") << QStringList{} << true << true;
    // Failures the unit makes are the program's to report, never repeated.
    QTest::newRow("mute") << QStringList{"--mute"} << false << false;
    QTest::newRow("late reply") << QStringList{"--delay-ms", "120", "--late-commands", "?"} << false
                                << false;
}

void TestKvt3Ctl::startCheckHeldOutsideTheProgramIsTold()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, stopped);
    QFETCH(bool, told);
    QVERIFY(startSim(faults));
    // A stopped unit reads nothing, so the "?" stays unread until SIGCONT after kvt3ctl has given
    // up.
    if (stopped)
        sim->signal(SIGSTOP);
    // runWithSerialLog supplies the serial log that lateInTheKernel compares with the unit's log.
    const Run run = runWithSerialLog(ctlPath(), portArgs() << "check");
    if (stopped)
        sim->signal(SIGCONT);
    QCOMPARE(run.exitCode, 4);
    // The serial log writes the carriage return after "?" as the text \x0d, which proves the check
    // command was sent.
    QVERIFY2(run.serialLog.contains("TX ?\\x0d") && !run.err.contains("@kvt3.serial"),
             run.serialLog.constData());
    // The unit's log has the command (and the late reply) before it is judged.
    QVERIFY(sim->waitForReceived("?"));
    if (faults.contains("--delay-ms"))
        QVERIFY(allRepliesLogged(*sim));
    const QString late = lateInTheKernel(run, *sim);
    QVERIFY2(late.isEmpty() != told, qPrintable(late + " / " + run.serialLog));
}

// /dev/full accepts opening but fails every write. That gives exit code 1 and "cannot write".
void TestKvt3Ctl::outputCannotBeWritten()
{
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        QSKIP("no /dev/full");
    QVERIFY(startSim());
    // --append is needed because /dev/full exists, and existingFileIsRefusedAndUntouched shows
    // that an existing file without it is refused with exit 2 before any writing.
    const Run run = runCtl(portArgs() << "record"
                                      << "--count"
                                      << "3"
                                      << "-o"
                                      << "/dev/full"
                                      << "--append"
                                      // a late reply's gap row fails the same way
                                      << "--reconnect");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot write"), run.err.constData());
}

// Ten readings at the default pace: the CSV must hold a header and ten rows. The unit's M times
// must sit on a fixed grid even when some readings are late or missing.
void TestKvt3Ctl::recordCountKeepsTheSchedule()
{
    QVERIFY(startSim());
    // With --reconnect a reply that a busy machine makes later than the 50 ms
    // timeout is a gap row, not the end of the run: what is judged is the
    // count, the rows and the schedule.
    const Run run = runCtl(portArgs() << "record"
                                      << "--count"
                                      << "10"
                                      << "--reconnect");
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.size(), 12); // 11 lines and the empty rest after the last newline
    QVERIFY(lines.last().isEmpty());
    QCOMPARE(lines.first(), QByteArray("time,value"));
    QList<QByteArray> shown;
    int gaps = 0;
    for (int i = 1; i <= 10; ++i) {
        const QList<QByteArray> fields = lines.at(i).split(',');
        QCOMPARE(fields.size(), 2);
        QVERIFY2(TimeFormat.match(QString::fromLatin1(fields.at(0))).hasMatch(), lines.at(i));
        // A row with an empty value is a gap. Only the others are matched against the unit's
        // answers to M.
        if (fields.at(1).isEmpty())
            ++gaps;
        else
            shown << fields.at(1);
    }
    QVERIFY2(!shown.isEmpty(), run.out.constData());
    QVERIFY(allRepliesLogged(*sim));
    QList<QByteArray> answered;
    // Only the first eight bytes of each reply are compared, as in the other tests that decode
    // replies.
    for (const QByteArray &reply : answersTo(*sim, "M"))
        answered << reply.left(8);
    // The number of answers missing from the rows must exist and be no more than the gap rows.
    const std::optional<qsizetype> leftOut = answersLeftOut(shown, answered);
    QVERIFY2(leftOut && *leftOut <= gaps, run.out.constData());

    // On an absolute schedule a late reading does not move the ones after it:
    // every M the unit received is on the 200 ms grid of the first, each in a
    // later slot. A reconnect after a gap skips slots, none is taken twice.
    const QList<qint64> times = sim->receiveTimes("M");
    QVERIFY(times.size() >= shown.size());
    // Slot 0 is the first M by definition; the loop compares each later M with it.
    qint64 slot = 0;
    for (qsizetype i = 1; i < times.size(); ++i) {
        const double ms = (times.at(i) - times.first()) / 1e6;
        // Example: an M at 398 ms gives (413)/200, slot 2, 2 ms early, which passes. One at 540 ms
        // is slot 2 with offMs 140 and passes. One at 560 ms is slot 2 with offMs 160 and fails.
        // The +15 accepts an M up to 15 ms early.
        const qint64 at = qint64((ms + 15) / 200);
        const double offMs = ms - 200.0 * double(at);
        QVERIFY2(at > slot && offMs < 150,
                 qPrintable(QStringLiteral("M %1 at %2 ms").arg(i).arg(ms)));
        slot = at;
    }
    // Without gaps, ten Ms in strictly rising slots from 0 must end exactly at slot 9, so no slot
    // was skipped.
    if (gaps == 0) {
        QCOMPARE(times.size(), 10);
        QCOMPARE(slot, 9);
    }
}

// --duration 1.5 at 100 ms must take at least 1.5 s and give at most 15 lines. There are at least
// 12 when no gap made the run reconnect.
void TestKvt3Ctl::recordDuration()
{
    QVERIFY(startSim());
    QElapsedTimer clock;
    clock.start();
    // --reconnect: a reply made late by a busy machine is a gap, not the end.
    const Run run = runCtl(portArgs() << "record"
                                      << "--duration"
                                      << "1.5"
                                      << "--period-ms"
                                      << "100"
                                      << "--format"
                                      << "jsonl"
                                      << "--reconnect");
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(clock.elapsed() >= 1500);
    const int lines = int(run.out.count('\n'));
    // In JSONL only gap lines carry an "error" key, so its count is the number of gaps.
    const int gaps = int(run.out.count("\"error\""));
    // Readings at 0, 100 ... 1400 ms: 15, unless the machine skipped one, or
    // a gap's reconnect took a second of them.
    QVERIFY2(lines <= 15 && (gaps > 0 || lines >= 12), run.out.constData());
    const QList<qint64> times = sim->receiveTimes("M");
    // Each reading has an M in the unit's log; a gap may have one or not. So the M count lies
    // between readings and lines.
    QVERIFY2(times.size() >= lines - gaps && times.size() <= lines, run.out.constData());
    // All Ms fall inside the duration; the unit's receive times are in nanoseconds.
    QVERIFY((times.last() - times.first()) / 1e6 < 1500);
}

void TestKvt3Ctl::recordEndsNormallyOnSignal_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<QString>("format");
    QTest::newRow("SIGINT, csv") << int(SIGINT) << "csv";
    QTest::newRow("SIGTERM, csv") << int(SIGTERM) << "csv";
    QTest::newRow("SIGINT, jsonl") << int(SIGINT) << "jsonl";
}

// SIGINT or SIGTERM must end the recording with exit 0 and a file of whole lines, and the
// --summary counts on stderr must match the rows written.
void TestKvt3Ctl::recordEndsNormallyOnSignal()
{
    QFETCH(int, signo);
    QFETCH(QString, format);
    const QString file = tempPath("run.out");
    QVERIFY(startSim());
    // With --reconnect a reply that a busy machine makes later than the 50 ms
    // timeout is a gap in the recording, not its end: only the signal ends it.
    auto ctl = startRecord(
        {"--period-ms", "50", "--reconnect", "-o", file, "--format", format, "--summary"});
    QVERIFY(ctl);
    // Six lines in the file means five readings in CSV, after its header, and six in JSONL.
    const QByteArray why = waitWhileRunning(*ctl, [&] { return readFile(file).count('\n') >= 6; });
    QVERIFY2(why.isEmpty(), why.constData());
    ::kill(pid_t(ctl->processId()), signo);
    // Reaching this line means the signal ended the run normally and not by being killed.
    QVERIFY(ctl->waitForFinished(WaitMs));
    QCOMPARE(ctl->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ctl->exitCode(), 0);

    // One whole line for every reading the unit was asked for.
    const QByteArray content = readFile(file);
    QVERIFY(content.endsWith('\n'));
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();
    // Only CSV starts with a header, which is taken off before the rows are counted.
    if (format == "csv")
        QCOMPARE(lines.takeFirst(), QByteArray("time,value"));
    const int asked = int(sim->receiveTimes("M").size());
    int gaps = 0;
    for (const QByteArray &line : std::as_const(lines)) {
        if (format == "csv") {
            const QString text = QString::fromLatin1(line);
            // A CSV gap row has a time and an empty value. Every other row must carry a value
            // shaped like the sim's, a sign, four digits and two decimals.
            if (QRegularExpression("^[^,]+,$").match(text).hasMatch())
                ++gaps;
            else
                QVERIFY2(QRegularExpression("^[^,]+,[+-]\\d{4}\\.\\d\\d$").match(text).hasMatch(),
                         line.constData());
        } else {
            // A JSONL gap has an "error" key and a null number; any other line must hold a parsed
            // number.
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.contains("error") && object.value("number").isNull())
                ++gaps;
            else
                QVERIFY2(object.value("number").isDouble(), line.constData());
        }
    }
    const int readings = int(lines.size()) - gaps;
    QVERIFY2(readings > 0, content.constData());
    // Every M the unit answered has its line; a gap may also stand for an M
    // that a busy machine delivered too late to reach the unit.
    QVERIFY2(readings <= asked && asked <= lines.size(), content.constData());
    // The summary prints "readings: N" and "failed readings: M" with the counts found in the file,
    // plus a standard deviation line.
    const QByteArray err = ctl->readAllStandardError();
    QVERIFY2(err.contains(QStringLiteral("readings: %1\n").arg(readings).toLatin1())
                 && err.contains(QStringLiteral("failed readings: %1\n").arg(gaps).toLatin1())
                 && err.contains("standard deviation: "),
             err.constData());
}

// With --peak each period sends M, PP and PM back to back. Rows must match the unit's answers to
// such triples, and, when there are no gaps, the periods must be 200 ms apart on average.
void TestKvt3Ctl::recordPeakReadsAllThreeEachPeriod()
{
    QVERIFY(startSim());
    // The first run's own commands, "?", "U?", "V?" and "PS", stay in the unit's log before the
    // recording's.
    QCOMPARE(runCtl(portArgs() << "--quiet"
                               << "peak"
                               << "start")
                 .exitCode,
             0);
    // --reconnect: a reply made late by a busy machine is a gap row.
    const Run run = runCtl(portArgs() << "--quiet"
                                      << "record"
                                      << "--peak"
                                      << "--count"
                                      << "5"
                                      << "--reconnect");
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // A header and five rows; an all-empty triple of values is a gap.
    QList<QStringList> records = parseCsv(QString::fromUtf8(run.out));
    QCOMPARE(records.size(), 6);
    QCOMPARE(records.takeFirst(), QStringList({"time", "value", "max", "min"}));
    QList<QStringList> shown;
    for (const QStringList &record : std::as_const(records)) {
        QCOMPARE(record.size(), 4);
        if (record.mid(1) != QStringList({"", "", ""}))
            shown << record.mid(1);
    }
    const qsizetype gaps = records.size() - shown.size();
    QVERIFY2(!shown.isEmpty(), run.out.constData());

    // Each reading's three values are the unit's replies to one period's M,
    // PP and PM, in order.
    QVERIFY(allRepliesLogged(*sim));
    const QList<SimProcess::LogLine> log = sim->log();
    QList<QStringList> answered;
    // Example: log entries i, i+2 and i+4 must be RX M, RX PP and RX PM, each followed by a TX,
    // whose first eight bytes become the triple. The bound i+5 keeps the last TX in range.
    for (qsizetype i = 0; i + 5 < log.size(); ++i) {
        QStringList texts;
        for (int j = 0; j < 3; ++j) {
            const SimProcess::LogLine &command = log.at(i + 2 * j);
            const QByteArray expected = std::array{"M", "PP", "PM"}[size_t(j)];
            if (command.kind == "RX" && command.bytes == expected
                && log.at(i + 2 * j + 1).kind == "TX")
                texts << QString::fromLatin1(log.at(i + 2 * j + 1).bytes.left(8));
        }
        if (texts.size() == 3)
            answered << texts;
    }
    const std::optional<qsizetype> leftOut = answersLeftOut(shown, answered);
    QVERIFY2(leftOut && *leftOut <= gaps, run.out.constData());

    // The check, then M, PP, PM each period.
    const QList<QByteArray> received = sim->received();
    // The first M comes after both checks. With the peak start run first it is at index 7, and the
    // three entries before it are the recording's check.
    const qsizetype first = received.indexOf("M");
    QVERIFY(first >= 3);
    QCOMPARE(received.mid(first - 3, 3), QList<QByteArray>({"?", "U?", "V?"}));
    const QList<qint64> ms = sim->receiveTimes("M");
    const QList<qint64> pm = sim->receiveTimes("PM");
    // A gap's reconnect adds another check in between, so the exact sequence and timing checks
    // apply only without gaps.
    if (gaps > 0)
        return; // a reconnect's check comes between the periods
    // Five periods of three commands follow the first M and nothing else does.
    QCOMPARE(received.size(), first + 15);
    for (qsizetype i = first; i < received.size(); i += 3)
        QCOMPARE(received.mid(i, 3), QList<QByteArray>({"M", "PP", "PM"}));
    // Whole periods apart, the three of a reading right after each other.
    QCOMPARE(ms.size(), 5);
    // Four intervals between five Ms; receive times are in nanoseconds, hence the division by 1e6.
    const double meanMs = (ms.last() - ms.first()) / 4.0 / 1e6;
    QVERIFY2(meanMs > 190 && meanMs < 210, qPrintable(QString::number(meanMs)));
    // Each PM follows its own M within 150 ms, so the three values come from the same period.
    for (int i = 0; i < 5; ++i)
        QVERIFY(pm.at(i) > ms.at(i) && (pm.at(i) - ms.at(i)) / 1e6 < 150);
}

void TestKvt3Ctl::recordStopsAtFirstFailureWithoutReconnect()
{
    QVERIFY(startSim({"--vanish-after", "3"}));
    const QString file = tempPath("run.csv");
    const Run run = runCtl(portArgs() << "record"
                                      << "-o" << file);
    // Without --reconnect the first failure ends the run with exit 5, and the rows written so far
    // stay in the file.
    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.err.contains("reading M failed"), run.err.constData());
    const QByteArray content = readFile(file);
    QVERIFY(content.endsWith('\n'));
    // The unit is expected to have left on its own after its third reading.
    QCOMPARE(content.count('\n'), 4); // the header and the three readings
    QVERIFY(sim->waitForExit());
}

void TestKvt3Ctl::recordReconnectsToANewUnit_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("jsonl") << "jsonl";
}

// After the unit vanishes, a second unit on the same COM link must be checked before it is read.
// The file gets a gap line for the lost unit between the two units' readings.
void TestKvt3Ctl::recordReconnectsToANewUnit()
{
    QFETCH(QString, format);
    QVERIFY(startSim({"--vanish-after", "3"}));
    const QString file = tempPath("run.out");
    auto ctl = startRecord({"--reconnect", "-o", file, "--format", format, "--summary"});
    QVERIFY(ctl);
    QVERIFY(sim->waitForExit()); // unplugged after three readings
    // Minus the three replies to the check, this leaves the first unit's answers to readings.
    const qsizetype answeredBefore = sim->sent().size() - 3;

    SimProcess second;
    // A different seed, so the new unit's values are not simply a repeat of the first one's.
    QVERIFY(::startSim(second, m_linkDir, {"--seed", "7"}));
    const QByteArray why
        = waitWhileRunning(*ctl, [&] { return second.receiveTimes("M").size() >= 3; });
    QVERIFY2(why.isEmpty(), why.constData());
    ::kill(pid_t(ctl->processId()), SIGINT);
    QVERIFY(ctl->waitForFinished(WaitMs));
    QCOMPARE(ctl->exitCode(), 0);

    // Checked before it is read; a check that failed is tried again.
    const QList<QByteArray> received = second.received();
    // The new unit's first command is "?", and the reading starts right after a full check.
    // Retried checks before it are allowed.
    const qsizetype firstRead = received.indexOf("M");
    QVERIFY2(firstRead >= 3, received.join(' ').constData());
    QCOMPARE(received.mid(firstRead - 3, 4), QList<QByteArray>({"?", "U?", "V?", "M"}));
    QCOMPARE(received.first(), QByteArray("?"));

    QList<QByteArray> lines = readFile(file).split('\n');
    QVERIFY(lines.last().isEmpty());
    lines.removeLast();
    if (format == "csv")
        QCOMPARE(lines.takeFirst(), QByteArray("time,value"));
    int gaps = 0;
    int readings = 0;
    for (const QByteArray &line : std::as_const(lines)) {
        if (format == "csv") {
            const QList<QByteArray> fields = line.split(',');
            QCOMPARE(fields.size(), 2);
            fields.at(1).isEmpty() ? ++gaps : ++readings;
        } else {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.contains("error")) {
                QVERIFY(object.value("value").isNull() && object.value("number").isNull());
                QVERIFY2(!object.value("error").toString().isEmpty(), line.constData());
                ++gaps;
            } else {
                QVERIFY(object.value("number").isDouble());
                ++readings;
            }
        }
    }
    // A gap for the lost unit, then the new unit's readings. A reply that a
    // busy machine made later than the timeout is a gap of its own: every
    // answer either unit gave and no reading shows is one of those gaps.
    QVERIFY(gaps >= 1);
    // All answers to readings from both units. Each one not shown as a reading must be a
    // late-reply gap, which is why the lost unit's own gap is subtracted.
    const int answered = int(answeredBefore + second.sent().size() - 3);
    QVERIFY2(readings <= answered && answered - readings <= gaps - 1, readFile(file).constData());
    // With only the lost unit's gap, it follows the three readings. After the CSV header is
    // removed that is index 3.
    if (gaps == 1)
        QVERIFY(format == "csv" ? lines.at(3).endsWith(',') : lines.at(3).contains("\"error\""));
    // The summary's count of failed readings includes the gap for the lost unit.
    const QByteArray err = ctl->readAllStandardError();
    QVERIFY2(err.contains(QStringLiteral("failed readings: %1\n").arg(gaps).toLatin1()),
             err.constData());
}

// An existing output file without --append is refused with exit 2 and one stderr line. Its bytes
// and modification time stay the same and the unit receives nothing.
void TestKvt3Ctl::existingFileIsRefusedAndUntouched()
{
    QVERIFY(startSim());
    const QString file = tempPath("kept.csv");
    const QByteArray before("earlier results\n1,2,3\n");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    // The modification time catches a rewrite with identical content, which the byte comparison
    // alone would miss.
    const QDateTime modified = QFileInfo(file).lastModified();
    const Run run = runCtl(portArgs() << "record"
                                      << "--count"
                                      << "2"
                                      << "-o" << file);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("exists") && run.err.count('\n') == 1, run.err.constData());
    QCOMPARE(readFile(file), before);
    QCOMPARE(QFileInfo(file).lastModified(), modified);
    QVERIFY(sim->received().isEmpty());
}

// Appending to an existing CSV adds rows but no second BOM or header. Appending to a missing JSONL
// file makes a new one.
void TestKvt3Ctl::appendAddsNoSecondHeader()
{
    QVERIFY(startSim());
    const QString file = tempPath("log.csv");
    QStringList args = portArgs() << "--quiet"
                                  << "record"
                                  << "--count"
                                  << "2"
                                  << "-o" << file << "--bom"
                                  << "--peak"
                                  // a reply made late by a busy machine is a gap row
                                  << "--reconnect";
    QCOMPARE(runCtl(args).exitCode, 0);
    // args << "--append" also changes args itself, so the second run is the first run plus
    // --append.
    QCOMPARE(runCtl(args << "--append").exitCode, 0);
    const QByteArray content = readFile(file);
    // The file starts with the UTF-8 byte order mark from --bom, and the header has max and min
    // because of --peak.
    QVERIFY(content.startsWith("\xEF\xBB\xBFtime,value,max,min\n"));
    QCOMPARE(content.count("\xEF\xBB\xBF"), 1);
    QCOMPARE(content.count("time,"), 1);
    // One header plus two rows from each of the two runs.
    QCOMPARE(content.count('\n'), 5);

    // Appending to a file that is not there yet starts it with the header.
    const QString fresh = tempPath("fresh.jsonl");
    QCOMPARE(runCtl(portArgs() << "record"
                               << "--count"
                               << "1"
                               << "-o" << fresh << "--append"
                               << "--format"
                               << "jsonl"
                               << "--reconnect")
                 .exitCode,
             0);
    // JSONL has no header line, so a one-reading run gives exactly one line, which is a JSON
    // object.
    QCOMPARE(readFile(fresh).count('\n'), 1);
    QVERIFY(readFile(fresh).startsWith("{"));
}

// Three unit faults for each of the two text formats. numbers says how each JSON number must
// relate to its text.
void TestKvt3Ctl::valueBytesInBothFormats_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("noise"); // switched on while recording
    QTest::addColumn<QString>("format");
    QTest::addColumn<Numbers>("numbers");
    // addRow puts the format into each tag, which gives six rows named like "NUL, csv".
    for (const char *format : {"csv", "jsonl"}) {
        // "+001" and the like: the value cut at its fifth byte.
        QTest::addRow("NUL, %s", format)
            << QStringList{"--nul-in-value"} << false << format << Numbers::All;
        // "+0012ﾃｽﾄ"
        QTest::addRow("Shift_JIS, %s", format)
            << QStringList{"--high-bytes"} << false << format << Numbers::None;
        QTest::addRow("line noise, %s", format)
            << QStringList{"--seed", "3"} << true << format << Numbers::WhereReadable;
    }
}

// The recorded texts must be the unit's replies decoded, whatever bytes the faults put into them.
// Numbers in JSONL must follow the row's rule, and each fault has to show up in the output.
void TestKvt3Ctl::valueBytesInBothFormats()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, noise);
    QFETCH(QString, format);
    QFETCH(Numbers, numbers);
    const QString file = tempPath("values.out");
    // Each --peak reading ends with PM, so counting received PMs counts finished reading periods.
    auto readings = [&] {
        return sim->receiveTimes("PM").size();
    };
    QVERIFY(startSim(faults));
    // With --reconnect a reply that a busy machine makes later than the 50 ms
    // timeout is a gap, not the end of the run; a gap shows no bytes and is
    // left out below.
    auto ctl = startRecord(
        {"--peak", "--period-ms", "40", "--reconnect", "-o", file, "--format", format});
    QVERIFY(ctl);
    QByteArray why = waitWhileRunning(*ctl, [&] { return readings() >= 3; });
    QVERIFY2(why.isEmpty(), why.constData());
    // SIGUSR1 toggles line noise in the sim, and each toggle is confirmed by its message before
    // the test goes on.
    if (noise) {
        // A few readings with noise, then without it: a reconnect after a gap
        // fails its check while the noise lasts.
        sim->signal(SIGUSR1);
        QVERIFY(sim->waitForMessage("line noise on"));
        // Six more commands under noise are two periods of M, PP and PM, enough to get noisy
        // replies into the file.
        const qsizetype commands = sim->received().size() + 6;
        why = waitWhileRunning(*ctl, [&] { return sim->received().size() >= commands; });
        QVERIFY2(why.isEmpty(), why.constData());
        sim->signal(SIGUSR1);
        QVERIFY(sim->waitForMessage("line noise off"));
    }
    // After the noise, three more clean readings; without noise, twelve more.
    const qsizetype target = readings() + (noise ? 3 : 12);
    why = waitWhileRunning(*ctl, [&] { return readings() >= target; });
    QVERIFY2(why.isEmpty(), why.constData());
    ::kill(pid_t(ctl->processId()), SIGINT);
    QVERIFY(ctl->waitForFinished(WaitMs));
    QCOMPARE(ctl->exitCode(), 0);

    // What each reading shows: the first eight bytes of the replies to its M,
    // PP and PM, decoded as the window decodes them. The unit answers every
    // command, in order.
    QVERIFY(allRepliesLogged(*sim));
    const QList<QByteArray> commands = sim->received();
    const QList<QByteArray> replies = sim->sent();
    // Each command has one reply at the same index, so replies.at(j) below belongs to
    // commands.at(j).
    QCOMPARE(replies.size(), commands.size());
    QList<QStringList> asked; // by reading, as the unit answered it
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (commands.at(i) != "M")
            continue;
        QStringList texts;
        // The M and the next two replies make one reading's triple. The qMin bound keeps the last
        // M, at the log's end, within range.
        for (qsizetype j = i; j < qMin(i + 3, commands.size()); ++j)
            texts << Kvt3Protocol::replyToText(replies.at(j).left(8));
        asked << texts;
    }

    const QByteArray content = readFile(file);
    QList<QStringList> got;
    QList<bool> gap;
    if (format == "csv") {
        QList<QStringList> records = parseCsv(QString::fromUtf8(content));
        QCOMPARE(records.takeFirst(), QStringList({"time", "value", "max", "min"}));
        for (const QStringList &record : std::as_const(records)) {
            QCOMPARE(record.size(), 4);
            got << record.mid(1);
            // A gap row is an all-empty triple; it stays in got so that indexes match gap.
            gap << (record.mid(1) == QStringList({"", "", ""}));
        }
    } else {
        QList<QByteArray> lines = content.split('\n');
        QVERIFY(lines.takeLast().isEmpty());
        for (const QByteArray &line : std::as_const(lines)) {
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            QStringList texts;
            for (const char *key : {"value", "max", "min"})
                texts << object.value(key).toString();
            got << texts;
            // In JSONL a gap is any line with "error". Its number fields are not judged, since a
            // gap has no reply behind them.
            gap << object.contains("error");
            if (gap.last())
                continue;
            for (int j = 0; j < 3; ++j) {
                const char *key = std::array{"number", "max_number", "min_number"}[size_t(j)];
                QVERIFY2(numberFits(numbers, texts.at(j), object.value(key)), line.constData());
            }
        }
    }
    // Every reading shown is the unit's answer to its M, in order; an answer
    // left out is a gap.
    QList<QStringList> shown;
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (!gap.at(i))
            shown << got.at(i);
    }
    QVERIFY2(!shown.isEmpty(), content.constData());
    // Only non-gap readings are matched, in order, against the unit's answers. The number left out
    // must exist and be no more than the gaps.
    const std::optional<qsizetype> leftOut = answersLeftOut(shown, asked);
    QVERIFY2(leftOut && *leftOut <= gap.count(true), content.constData());

    // The faults really reached the values.
    const QString all = QString::fromUtf8(content);
    if (faults.contains("--high-bytes"))
        QVERIFY2(all.contains(QStringLiteral("ﾃｽﾄ")), qPrintable(all));
    // A value cut at the NUL is four characters long, and no NUL byte reaches the file.
    if (faults.contains("--nul-in-value"))
        QVERIFY(!content.contains('\0') && shown.first().first().size() == 4);
    // The noise has to reach at least one shown value: some value must not look like the sim's
    // plain value pattern.
    if (noise) {
        // The sim's values look like +0001.23; with noise in front they do not.
        const QRegularExpression clean(QStringLiteral("^[+-]\\d{4}\\.\\d\\d$"));
        QVERIFY2(std::any_of(shown.begin(), shown.end(),
                             [&](const QStringList &texts) {
                                 return !clean.match(texts.first()).hasMatch();
                             }),
                 qPrintable(all));
        QVERIFY(!content.contains('\0'));
    }
}

int main(int argc, char *argv[])
{
    // The --hold DEVICE mode that portHeldByAnotherProcess starts. It holds the port instead of
    // running tests, and its exit code is holdPort's.
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        return holdPort(QString::fromLocal8Bit(argv[2]));
    }
    // Normal test run. QTEST_SET_MAIN_SOURCE_PATH sets the source path QTest uses for its file
    // lookups.
    QCoreApplication app(argc, argv);
    TestKvt3Ctl test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kvt3ctl.moc"
