/*
 * Test helpers that run kvt3ctl against simulated units and tell a real failure from an exchange
 * held in the kernel. Runs get a serial log on stderr through Qt's logging rules and message
 * pattern. That log is split off from the messages and parsed into timed lines. heldInTheKernel
 * matches the last unanswered command against the unit's own RX/TX log, counting from the port's
 * opening. runChecked, startChecked and CtlUnits::run repeat such a run, with the units plugged in
 * again, at most KernelRepeats more times.
 */
#include "ctl_units.h"

#include "sim_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

constexpr int WaitMs = SimProcess::CeilingMs;
// The timeout of every exchange of the start check and of a reading.
constexpr qint64 ExchangeTimeoutUs = 50'000;
// How many times a start check held in the kernel is run again.
constexpr int KernelRepeats = 2;
// Serial log lines begin with the category, as laid out by withSerialLog's message pattern.
const QByteArray SerialPrefix = "@kvt3.serial ";

// stderr split into kvt3ctl's messages and its serial log.
void splitSerialLog(CtlRun &run)
{
    QByteArray messages;
    for (const QByteArray &line : run.err.split('\n')) {
        if (line.startsWith(SerialPrefix))
            run.serialLog += line + '\n';
        else
            messages += line + '\n';
    }
    // Removes the one newline added after the last piece, so err ends the way the original stderr
    // did once the log lines are taken out.
    messages.chop(1);
    run.err = messages;
}

double msOf(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

CtlRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, args);
    CtlRun run;
    // A process still running after WaitMs is killed, and the run carries only this text in err.
    if (!process.waitForFinished(WaitMs)) {
        process.kill();
        process.waitForFinished(WaitMs);
        run.err = "did not finish in time";
        return run;
    }
    // A crash or kill counts as exit code -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

std::unique_ptr<QProcess> startProgram(const QString &program, const QStringList &args,
                                       const QProcessEnvironment &env)
{
    auto process = std::make_unique<QProcess>();
    if (!env.isEmpty())
        process->setProcessEnvironment(env);
    process->start(program, args);
    // An empty pointer when the program did not start in time.
    if (!process->waitForStarted(WaitMs))
        return {};
    return process;
}

QProcessEnvironment withSerialLog(QProcessEnvironment env)
{
    if (env.isEmpty())
        env = QProcessEnvironment::systemEnvironment();
    // Appends to any rules already set, so the caller's own logging rules still hold.
    const QString rules = env.value(QStringLiteral("QT_LOGGING_RULES"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               (rules.isEmpty() ? QString() : rules + ';')
                   + QStringLiteral("kvt3.serial.debug=true"));
    // Qt's boot time is CLOCK_MONOTONIC in milliseconds, the unit's log's clock.
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
               QStringLiteral("%{if-category}@%{category} %{time boot} %{endif}%{message}"));
    return env;
}

QList<SerialLogLine> serialLogLines(const QByteArray &log)
{
    QList<SerialLogLine> lines;
    for (const QByteArray &line : linesOf(log)) {
        // After the prefix come boot seconds, then the text: "@kvt3.serial 12.345 COM1: TX M\r"
        // gives 12345 ms, unit "COM1" and text "TX M\r".
        const QByteArray rest = line.mid(SerialPrefix.size()).trimmed();
        const qsizetype space = rest.indexOf(' ');
        // Seconds, to the millisecond.
        SerialLogLine parsed{{}, rest.left(space).toDouble() * 1000, rest.mid(space + 1)};
        const qsizetype named = parsed.text.indexOf(": ");
        // A name is taken only when the part before ": " has no space, so a sentence that contains
        // ": " keeps its whole text.
        if (named > 0 && !parsed.text.left(named).contains(' ')) {
            parsed.unit = QString::fromLocal8Bit(parsed.text.left(named));
            parsed.text = parsed.text.mid(named + 2);
        }
        lines.append(parsed);
    }
    return lines;
}

namespace {

// The proof for one line's log: its last exchange, a TX and then the reading
// that gave up.
QString heldInTheKernel(const QList<SerialLogLine> &lines, const SimProcess &unit)
{
    const QRegularExpression noReply(QStringLiteral(
        "^no reply of \\d+ bytes after (\\d+) us \\( *(\\d+) queued, *(\\d+) in the system\\)$"));
    // Searches back for the last "no reply of" line; without a TX line right before it there is no
    // proof.
    qsizetype at = lines.size() - 1;
    while (at >= 0 && !lines.at(at).text.startsWith("no reply of"))
        --at;
    if (at < 1 || !lines.at(at - 1).text.startsWith("TX "))
        return {};
    const QRegularExpressionMatch given = noReply.match(QString::fromLatin1(lines.at(at).text));
    // It waited its whole timeout and took nothing that was there for it.
    if (!given.hasMatch() || given.captured(1).toLongLong() < ExchangeTimeoutUs
        || given.captured(2).toInt() != 0 || given.captured(3).toInt() != 0)
        return {};
    const double gaveUp = lines.at(at).ms;
    const double wrote = lines.at(at - 1).ms;
    // The TX text is escaped; once unescaped, the command must end in a carriage return, which is
    // dropped to compare with the unit's record.
    QByteArray command = SimProcess::unescape(lines.at(at - 1).text.mid(3));
    if (!command.endsWith('\r'))
        return {};
    command.chop(1);
    const QList<SimProcess::LogLine> log = unit.log();
    // The unit's own record of that command, found by count: the line is
    // logged once the write has returned, which a busy machine can delay
    // past the unit's read. From the port's opening, the n-th command the
    // program wrote is the n-th the unit read (one exchange at a time, the
    // output never purged before it is written); a reading before the
    // opening, of an earlier run, is a millisecond or more older.
    qsizetype opened = at - 2;
    while (opened >= 0 && !lines.at(opened).text.contains(" open at "))
        --opened;
    if (opened < 0)
        return {};
    // Counts the TX lines from the opening up to and including the failed one; three such lines
    // make the failed command the unit's third RX since the opening.
    qsizetype written = 0;
    for (qsizetype i = opened + 1; i < at; ++i)
        written += lines.at(i).text.startsWith("TX ") ? 1 : 0;
    qsizetype rx = 0;
    // The loop breaks with rx on the written-th RX at or after the opening's time; with fewer such
    // entries, rx ends at log.size().
    for (qsizetype read = 0; rx < log.size(); ++rx) {
        if (log.at(rx).kind == "RX" && msOf(log.at(rx).ns) >= lines.at(opened).ms
            && ++read == written)
            break;
    }
    const QString said = QStringLiteral("%1 written at %2 ms, given up at %3 ms; ")
                             .arg(QString::fromLatin1(command))
                             .arg(wrote, 0, 'f', 3)
                             .arg(gaveUp, 0, 'f', 3);
    if (rx == log.size()) {
        // A unit that vanished or was stopped took the command with it.
        if (!unit.isRunning()
            || std::any_of(log.cbegin(), log.cend(),
                           [](const SimProcess::LogLine &line) { return line.kind == "VANISH"; }))
            return {};
        return said + QStringLiteral("the unit never received it");
    }
    if (log.at(rx).bytes != command)
        return {};
    const double received = msOf(log.at(rx).ns);
    // A millisecond of slack is allowed between the two logs' clocks; a command received more than
    // 1 ms after giving up counts as held.
    if (received > gaveUp + 1)
        return said + QStringLiteral("the unit received it at %1 ms").arg(received, 0, 'f', 3);
    // A reply counts only if it is the unit's very next entry and left more than 1 ms before the
    // program gave up.
    if (rx + 1 < log.size() && log.at(rx + 1).kind == "TX") {
        const double replied = msOf(log.at(rx + 1).ns);
        if (replied < gaveUp - 1)
            return said
                + QStringLiteral("the unit's reply left at %1 ms and had not arrived")
                      .arg(replied, 0, 'f', 3);
    }
    // Anything else, such as a reply that left near the moment of giving up, is no proof, and the
    // failure stands.
    return {};
}

const QByteArray NoReplyFailure = "failed: no reply in time";

// A run that wrote a file of its own may run again once the file is gone;
// one that added to a file or split it into several may not.
bool removeOutput(const QStringList &args)
{
    // A missing spelling gives -1, so max picks whichever of -o and --output is present.
    const qsizetype at
        = std::max(args.indexOf(QStringLiteral("-o")), args.indexOf(QStringLiteral("--output")));
    if (at < 0 || at + 1 >= args.size())
        return true;
    if (args.contains(QStringLiteral("--append")) || args.contains(QStringLiteral("--split")))
        return false;
    // Also true when the file never existed.
    return !QFile::exists(args.at(at + 1)) || QFile::remove(args.at(at + 1));
}

} // namespace

QString lateInTheKernel(const CtlRun &run, const SimProcess &unit)
{
    // Only exit codes 4 and 5 with the no-reply failure in the log are examined.
    if ((run.exitCode != 4 && run.exitCode != 5) || !run.serialLog.contains(NoReplyFailure))
        return {};
    return heldInTheKernel(serialLogLines(run.serialLog), unit);
}

QString lateInTheKernel(const CtlRun &run, const std::vector<std::unique_ptr<SimProcess>> &units,
                        SimProcess **unit)
{
    *unit = nullptr;
    if (run.exitCode != 4 && run.exitCode != 5)
        return {};
    // The unit whose exchange failed last ended the run; its lines carry its name.
    QList<SerialLogLine> lines = serialLogLines(run.serialLog);
    const auto failed = std::find_if(lines.crbegin(), lines.crend(), [](const SerialLogLine &line) {
        return line.text.endsWith(NoReplyFailure);
    });
    if (failed == lines.crend() || failed->unit.isEmpty())
        return {};
    const QString name = failed->unit;
    const auto named = std::find_if(units.cbegin(), units.cend(), [&](const auto &each) {
        // A unit is named in the log by its COM number or by its pseudo-terminal's file name.
        return QStringLiteral("COM%1").arg(each->options().com) == name
            || QFileInfo(each->ptyPath()).fileName() == name;
    });
    if (named == units.cend())
        return {};
    // Only that unit's lines go on, so the opening and the TX count are its own.
    lines.removeIf([&](const SerialLogLine &line) { return line.unit != name; });
    const QString late = heldInTheKernel(lines, **named);
    if (!late.isEmpty())
        *unit = named->get();
    // The reason is prefixed with the unit's name, and *unit is set only when there is a reason.
    return late.isEmpty() ? late : name + QStringLiteral(": ") + late;
}

CtlRun endedRun(QProcess &process)
{
    CtlRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // Splits out the serial log as runWithSerialLog does, for a process that has already ended.
    splitSerialLog(run);
    return run;
}

CtlRun runWithSerialLog(const QString &program, const QStringList &args,
                        const QProcessEnvironment &env)
{
    CtlRun run = runProgram(program, args, withSerialLog(env));
    splitSerialLog(run);
    return run;
}

CtlRun runChecked(const QString &program, const QStringList &args, SimProcess &unit,
                  const QProcessEnvironment &env)
{
    QStringList given = args;
    // repeat counts the runs after the first: with KernelRepeats at 2 there are at most three
    // runs, and the last is returned whatever it shows.
    for (int repeat = 0;; ++repeat) {
        CtlRun run = runWithSerialLog(program, given, env);
        const QString late = lateInTheKernel(run, unit);
        if (late.isEmpty() || repeat == KernelRepeats)
            return run;
        // No repeat when the output file cannot be made fresh, since a second run would add to
        // what the first wrote.
        if (!removeOutput(given))
            return run;
        qWarning("kvt3ctl's exchange was held in the kernel (%s); with the unit plugged in "
                 "again, running it once more",
                 qPrintable(late));
        // The old path is read before replug, which gives the unit a new pseudo-terminal.
        const QString device = unit.ptyPath();
        if (!unit.replug())
            return run;
        // A --device names the new pseudo-terminal now.
        std::replace(given.begin(), given.end(), device, unit.ptyPath());
    }
}

std::unique_ptr<QProcess> startChecked(const QString &program, const QStringList &args,
                                       SimProcess &unit)
{
    for (int repeat = 0;; ++repeat) {
        auto process = startProgram(program, args, withSerialLog({}));
        if (!process)
            return process;
        // Waits until the unit counts an "M" command or the program has ended, for at most WaitMs.
        const bool reading = QTest::qWaitFor(
            [&] { return unit.count("M") > 0 || process->state() == QProcess::NotRunning; },
            WaitMs);
        if (reading && process->state() != QProcess::NotRunning)
            return process;
        // A wait that timed out gives nothing; only a program that has ended goes on to be
        // checked.
        if (!reading || process->state() != QProcess::NotRunning)
            return {};
        const CtlRun run = endedRun(*process);
        const QString late = lateInTheKernel(run, unit);
        // A failure not held in the kernel, the last repeat or a failed replug ends it with a
        // warning giving the exit code and messages.
        if (late.isEmpty() || repeat == KernelRepeats || !unit.replug()) {
            qWarning("kvt3ctl ended (exit %d): %s", run.exitCode, run.err.constData());
            return {};
        }
        qWarning("kvt3ctl's start check was held in the kernel (%s); with the unit plugged in "
                 "again, starting it once more",
                 qPrintable(late));
    }
}

QList<QByteArray> answersTo(const SimProcess &unit, const QByteArray &command)
{
    const QList<SimProcess::LogLine> log = unit.log();
    QList<QByteArray> answers;
    // Pairs each RX of exactly this command with the TX right after it; an RX followed by anything
    // else, or last in the log, adds nothing.
    for (qsizetype i = 0; i + 1 < log.size(); ++i) {
        if (log.at(i).kind == "RX" && log.at(i).bytes == command && log.at(i + 1).kind == "TX")
            answers << log.at(i + 1).bytes;
    }
    return answers;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives the text "<unreadable>" instead of empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    // Drops only the one empty piece after a final newline: "a\n\n" gives "a" and "".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool allRepliesLogged(const SimProcess &sim)
{
    // True once the unit has sent at least as many replies as it received commands; false after
    // WaitMs.
    return QTest::qWaitFor([&] { return sim.sent().size() >= sim.received().size(); }, WaitMs);
}

qint64 nsOf(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::pair<double, double> lateMs(qint64 monotonicNs, qint64 wallMs, const ClockOffsets &offsets)
{
    // Offsets in either order bound wall minus monotonic time: offsets 1.0e9 and 1.2e9 ns,
    // monotonic 5e9 ns and wall 6100 ms give -100 to 100 ms.
    const auto [least, most] = std::minmax(offsets.beforeNs, offsets.afterNs);
    return {(monotonicNs + least) / 1e6 - double(wallMs),
            (monotonicNs + most) / 1e6 - double(wallMs)};
}

QString fakeTimeLibrary()
{
    // Each subdirectory of /usr/lib is tried, and /usr/lib itself through "."; empty when none has
    // the library.
    for (const QFileInfo &dir : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs)) {
        const QString path = dir.filePath() + QStringLiteral("/faketime/libfaketime.so.1");
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QStringList portArgs(int count)
{
    QStringList args;
    // For example, 2 gives "--port COM1 --port COM2", the names startUnits gives its first two
    // units.
    for (int i = 0; i < count; ++i)
        args << "--port" << QStringLiteral("COM%1").arg(i + 1);
    return args;
}

CtlUnits::CtlUnits() = default;
CtlUnits::~CtlUnits() = default;

bool CtlUnits::setUp()
{
    if (!m_config.isValid())
        return false;
    // The configuration moves into the temporary directory, and the units' links go under it in
    // KVT3_Demo/ports.
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    m_linkDir = m_config.path() + QStringLiteral("/KVT3_Demo/ports");
    return QDir().mkpath(m_linkDir);
}

void CtlUnits::init()
{
    // Each case gets a fresh directory for its files, removed in cleanup after the units are
    // destroyed.
    m_files = std::make_unique<QTemporaryDir>();
}

void CtlUnits::cleanup()
{
    m_units.clear();
    m_files.reset();
}

bool CtlUnits::startUnits(int count, const QList<QStringList> &faults)
{
    for (int i = 0; i < count; ++i) {
        auto sim = std::make_unique<SimProcess>();
        // Unit i takes COM i+1 and seed i+1, so each unit has its own seed; units past the end of
        // faults get none.
        if (!sim->start(
                {.com = i + 1,
                 .linkDir = m_linkDir,
                 .extra = faults.value(i) + QStringList{"--seed", QString::number(i + 1)}})) {
            qWarning("%s", qPrintable(sim->errorString()));
            return false;
        }
        m_units.push_back(std::move(sim));
    }
    return true;
}

CtlRun CtlUnits::run(const QString &program, const QStringList &args,
                     const QProcessEnvironment &env)
{
    // With no units there is no serial log to check. One unit uses runChecked, which keeps fresh
    // --output files in place. Several units are all plugged in again and the case's files
    // emptied.
    if (m_units.empty())
        return runProgram(program, args, env);
    if (m_units.size() == 1)
        return runChecked(program, args, *m_units.front(), env);
    QStringList given = args;
    for (int repeat = 0;; ++repeat) {
        CtlRun run = runWithSerialLog(program, given, env);
        SimProcess *held = nullptr;
        const QString late = lateInTheKernel(run, m_units, &held);
        if (late.isEmpty() || repeat == KernelRepeats)
            return run;
        qWarning("kvt3ctl's exchange was held in the kernel (%s); with every unit plugged in "
                 "again and the case's files gone, running it once more",
                 qPrintable(late));
        if (!startAfresh(given))
            return run;
    }
}

bool CtlUnits::startAfresh(QStringList &args)
{
    for (const auto &unit : m_units) {
        const QString device = unit->ptyPath();
        if (!unit->replug()) {
            qWarning("%s", qPrintable(unit->errorString()));
            return false;
        }
        // A --device names the new pseudo-terminal now.
        std::replace(args.begin(), args.end(), device, unit->ptyPath());
    }
    QDir files(m_files->path());
    // The files directory is emptied by removing it and making it again.
    return files.removeRecursively() && files.mkpath(QStringLiteral("."));
}
