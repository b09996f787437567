// What the tests of kvt3ctl share: running the program, reading what it
// wrote, and simulated units on COM1, COM2, ... in a link folder of their own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

class QProcess;
class SimProcess;

struct CtlRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // kvt3ctl's own serial log, when the run had it on (runChecked).
    QByteArray serialLog;
};

// The program run to its end; an empty env keeps the test's own.
CtlRun runProgram(const QString &program, const QStringList &args,
                  const QProcessEnvironment &env = {});
// The program started, or null if it did not start.
std::unique_ptr<QProcess> startProgram(const QString &program, const QStringList &args,
                                       const QProcessEnvironment &env = {});

// kvt3ctl with its serial log on, its lines taken out of stderr into
// serialLog. Its start check or a reading answered late because the kernel
// held the command or the reply (lateInTheKernel) is the one thing run again:
// with the unit plugged in afresh and its -o file removed, at most twice,
// each time with a warning (not a run that appended to a file or split it).
// Every other outcome, a failed exchange of any other cause included, is
// returned as it is.
CtlRun runChecked(const QString &program, const QStringList &args, SimProcess &unit,
                  const QProcessEnvironment &env = {});
// The same for a program that goes on running: started, and once the unit
// has its first M, returned; started again as above when its start check
// was held in the kernel. Null if it did not start, or ended first otherwise.
std::unique_ptr<QProcess> startChecked(const QString &program, const QStringList &args,
                                       SimProcess &unit);
// The program run to its end once, its serial log on and taken out of stderr.
CtlRun runWithSerialLog(const QString &program, const QStringList &args,
                        const QProcessEnvironment &env = {});
// The environment that turns kvt3ctl's serial log on, with times on the
// monotonic clock the unit's log uses.
QProcessEnvironment withSerialLog(QProcessEnvironment env);
// A line of kvt3ctl's serial log: its time on the monotonic clock, the unit
// it names (a recording of several names each), and the rest.
struct SerialLogLine
{
    QString unit;
    double ms = 0;
    QByteArray text;
};
QList<SerialLogLine> serialLogLines(const QByteArray &log);
// Why a start check (exit 4) or a reading (exit 5) that ended with "no reply
// in time" failed in the
// kernel and not in the program, from kvt3ctl's serial log and the unit's:
// kvt3ctl had written the command and waited its whole timeout, and at the
// moment it gave up either the command had not yet reached the unit, or the
// unit's reply had left it while the kernel held nothing yet for kvt3ctl's
// end of the line. Empty when the logs do not prove that.
QString lateInTheKernel(const CtlRun &run, const SimProcess &unit);
// The same for a run of several units, whose start check (exit 4) or
// reading (exit 5) ended with "no reply in time": the unit whose exchange
// failed last, named in its lines, goes to `unit`, null when the logs do not
// prove a hold in the kernel.
QString lateInTheKernel(const CtlRun &run, const std::vector<std::unique_ptr<SimProcess>> &units,
                        SimProcess **unit);
// What a program started with its serial log on came to once it has ended.
CtlRun endedRun(QProcess &process);
// The unit's reply to each of its `command`s, in order.
QList<QByteArray> answersTo(const SimProcess &unit, const QByteArray &command);

QByteArray readFile(const QString &path);
QList<QByteArray> linesOf(const QByteArray &text);
// The unit logs a reply once its write has returned, which can be after
// kvt3ctl has read it and ended: wait until every command it saw has its
// reply in the log.
bool allRepliesLogged(const SimProcess &sim);
qint64 nsOf(clockid_t clock);
// The wall clock less the monotonic one, read before and after a run: a time
// server or the host may slew or step the wall clock meanwhile (seen here:
// 5 ms a second, and a step of 27 s), and at every moment of the run the
// offset lay between the two readings.
struct ClockOffsets
{
    qint64 beforeNs = 0;
    qint64 afterNs = 0;
    static qint64 now() { return nsOf(CLOCK_REALTIME) - nsOf(CLOCK_MONOTONIC); }
};
// How late a monotonic moment (ns) came after a wall time (ms since the
// epoch), the least and the most the two offsets allow.
std::pair<double, double> lateMs(qint64 monotonicNs, qint64 wallMs, const ClockOffsets &offsets);
// The libfaketime library Debian's faketime package installs.
QString fakeTimeLibrary();
// --port COM1 ... --port COMn
QStringList portArgs(int count);

// A configuration folder (XDG_CONFIG_HOME) with the window's link folder, a
// folder for each case's files and the units it starts.
class CtlUnits
{
public:
    CtlUnits();
    ~CtlUnits();

    bool setUp(); // once, before the first case
    void init(); // before each case
    void cleanup(); // after each case

    // The program run to its end: against a single unit as runChecked runs
    // it; against several the same way, but a reading held in the kernel
    // counts too, and every unit is plugged in again and the case's files
    // removed before the run again.
    CtlRun run(const QString &program, const QStringList &args,
               const QProcessEnvironment &env = {});
    // Units on COM1, COM2, ... each with its own faults and seed.
    bool startUnits(int count, const QList<QStringList> &faults = {});
    const std::vector<std::unique_ptr<SimProcess>> &units() const { return m_units; }
    const QString &linkDir() const { return m_linkDir; }
    QString tempPath(const QString &name) const { return m_files->filePath(name); }

private:
    bool startAfresh(QStringList &args);

    QTemporaryDir m_config;
    QString m_linkDir;
    std::unique_ptr<QTemporaryDir> m_files;
    std::vector<std::unique_ptr<SimProcess>> m_units;
};
