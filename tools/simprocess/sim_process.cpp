/*
 * Runs the kvt3-unit-sim program as a child process for tests. start() launches it with its COM
 * number, link folder and log path, raises its priority, then blocks until the first stdout line
 * names its pseudo-terminal and COMn link, which are kept. While it runs, readOutput() adds its
 * stdout and stderr to buffers on each poll, and what it received and sent is parsed from its log
 * file, afresh on every call, into timestamped RX and TX lines. start() and the destructor both
 * call stop() first, so one object can be restarted by replug() with a fresh log and buffers.
 */
#include "sim_process.h"

#include "stop_process.h"
#include "unit_priority.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

QString SimProcess::programPath()
{
    return QStringLiteral(KVT3_UNIT_SIM_PATH);
}

namespace {

// The unit writes and flushes a log line for every command and reply, between
// reading the one and sending the other. On a disk that a build keeps busy
// such a write can wait on the file system for longer than a reply's timeout,
// and the unit answers late however high its priority; in memory it cannot.
QString ownLogDirTemplate()
{
    // /dev/shm is used only when it is a folder this process may write to; otherwise the usual
    // temporary folder.
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    const QString dir
        = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    return dir + QStringLiteral("/kvt3-unit-sim-XXXXXX");
}

} // namespace

SimProcess::SimProcess()
    : m_ownLogDir(ownLogDirTemplate())
{ }

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(const SimOptions &options)
{
    stop();
    // Kept so that replug() can start the same unit again.
    m_options = options;
    m_stdout.clear();
    m_stderr.clear();
    m_error.clear();
    m_ptyPath.clear();
    m_linkPath.clear();
    // With no logPath given this becomes <private folder>/unit.log, the same file on every run of
    // this object.
    m_logPath = options.logPath.isEmpty() ? m_ownLogDir.filePath(QStringLiteral("unit.log"))
                                          : options.logPath;
    // The simulator appends to its log; each run starts with an empty one.
    QFile::remove(m_logPath);

    // For COM 3 and no link folder: --com 3 --log <path>, with the extra options appended last.
    QStringList args{QStringLiteral("--com"), QString::number(options.com)};
    if (!options.linkDir.isEmpty())
        args << QStringLiteral("--link-dir") << options.linkDir;
    args << QStringLiteral("--log") << m_logPath;
    args += options.extra;

    m_process = std::make_unique<QProcess>();
    if (!options.environment.isEmpty())
        m_process->setProcessEnvironment(options.environment);
    m_process->start(programPath(), args);
    if (!m_process->waitForStarted(CeilingMs)) {
        m_error
            = QStringLiteral("cannot start %1: %2").arg(programPath(), m_process->errorString());
        return false;
    }
    // The simulated unit answers as a real one would, however busy the
    // machine (unit_priority.h); failing that, at nice -10 where allowed.
    const auto pid = pid_t(m_process->processId());
    // Real-time scheduling first; only if that is refused is the nice value lowered to -10.
    if (!answerAtRealTimePriority(pid))
        ::setpriority(PRIO_PROCESS, id_t(pid), -10);

    const bool lineOrEnd = QTest::qWaitFor(
        [&] {
            readOutput();
            return m_stdout.contains('\n') || m_process->state() == QProcess::NotRunning;
        },
        CeilingMs);
    // One more read after the wait, for output that came between the last poll and the process's
    // end.
    readOutput();
    if (!m_stdout.contains('\n')) {
        // lineOrEnd true without a line means the process ended first, so its stderr is shown;
        // false means the ceiling ran out.
        m_error = lineOrEnd
            ? QStringLiteral("ended without linking: ") + QString::fromLocal8Bit(m_stderr)
            : QStringLiteral("no start-up line in time");
        return false;
    }

    const QString line = QString::fromLocal8Bit(m_stdout.left(m_stdout.indexOf('\n')));
    static const QRegularExpression banner(
        QStringLiteral("^kvt3-unit-sim: COM(\\d+) -> (/dev/pts/\\d+) \\((.*)\\)$"));
    const QRegularExpressionMatch match = banner.match(line);
    // With no link folder only the "/COM3" suffix can be checked; with "/tmp/x" the link must end
    // in "/tmp/x/COM3". So "kvt3-unit-sim: COM3 -> /dev/pts/7 (/tmp/x/COM3)" passes, giving pty
    // /dev/pts/7.
    const QString expectedLink = options.linkDir.isEmpty()
        ? QStringLiteral("/COM%1").arg(options.com)
        : QDir(options.linkDir).filePath(QStringLiteral("COM%1").arg(options.com));
    if (!match.hasMatch() || match.captured(1).toInt() != options.com
        || !match.captured(3).endsWith(expectedLink)) {
        m_error = QStringLiteral("unexpected start-up line: ") + line;
        return false;
    }
    m_ptyPath = match.captured(2);
    m_linkPath = match.captured(3);
    return true;
}

int SimProcess::stop()
{
    const int code = stopProcess(m_process.get(), CeilingMs);
    // Collects the last output, so standardError() still shows the final messages after stopping.
    readOutput();
    return code;
}

bool SimProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool SimProcess::waitForExit(int timeoutMs)
{
    if (!m_process)
        return false;
    // An already ended process returns at once, without waiting.
    const bool ended = m_process->state() == QProcess::NotRunning
        || QTest::qWaitFor([&] { return m_process->state() == QProcess::NotRunning; }, timeoutMs);
    readOutput();
    return ended;
}

int SimProcess::exitCode() const
{
    if (!m_process || m_process->state() != QProcess::NotRunning
        || m_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process->exitCode();
}

void SimProcess::signal(int signo)
{
    // Nothing is sent when no process runs.
    if (isRunning())
        ::kill(pid_t(m_process->processId()), signo);
}

qint64 SimProcess::pid() const
{
    return m_process ? m_process->processId() : 0;
}

bool SimProcess::waitForMessage(const QByteArray &text, int timeoutMs)
{
    // The buffer holds all stderr since start(), so text printed before this call also counts.
    return QTest::qWaitFor(
        [&] {
            readOutput();
            return m_stderr.contains(text);
        },
        timeoutMs);
}

void SimProcess::readOutput()
{
    if (!m_process)
        return;
    m_stdout += m_process->readAllStandardOutput();
    m_stderr += m_process->readAllStandardError();
}

QList<SimProcess::LogLine> SimProcess::log() const
{
    QList<LogLine> lines;
    QFile file(m_logPath);
    if (m_logPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return lines;
    QList<QByteArray> raw = file.readAll().split('\n');
    raw.removeLast(); // empty, or a line not finished yet
    for (const QByteArray &line : std::as_const(raw)) {
        // kindAt is one past the first space, so a line with no space gives 0 and is skipped.
        // "1500 TX OK\x0d": kindAt 5, bytesAt 8, ns 1500, kind "TX", bytes "OK" plus CR.
        const qsizetype kindAt = line.indexOf(' ') + 1;
        if (kindAt <= 0)
            continue;
        const qsizetype bytesAt = line.indexOf(' ', kindAt) + 1;
        LogLine entry;
        entry.ns = line.left(kindAt - 1).toLongLong();
        // Only the first two spaces split; further spaces stay in the bytes. A line with no third
        // field keeps empty bytes.
        if (bytesAt > 0) {
            entry.kind = line.mid(kindAt, bytesAt - kindAt - 1);
            entry.bytes = unescape(line.mid(bytesAt));
        } else {
            entry.kind = line.mid(kindAt);
        }
        lines.append(entry);
    }
    return lines;
}

QList<QByteArray> SimProcess::received() const
{
    QList<QByteArray> commands;
    // Each call reads and parses the whole log file again.
    for (const LogLine &line : log()) {
        if (line.kind == "RX")
            commands << line.bytes;
    }
    return commands;
}

QList<QByteArray> SimProcess::sent() const
{
    QList<QByteArray> replies;
    for (const LogLine &line : log()) {
        if (line.kind == "TX")
            replies << line.bytes;
    }
    return replies;
}

QList<qint64> SimProcess::receiveTimes(const QByteArray &command) const
{
    QList<qint64> times;
    for (const LogLine &line : log()) {
        if (line.kind == "RX" && line.bytes == command)
            times << line.ns;
    }
    return times;
}

bool SimProcess::waitForReceived(const QByteArray &command, int times, int timeoutMs)
{
    // Counts over the whole run, so commands received before this call count too.
    return QTest::qWaitFor([&] { return count(command) >= times; }, timeoutMs);
}

bool SimProcess::receivesNothingFor(int ms) const
{
    // Any new received command within `ms` ends the wait early and so gives false.
    const qsizetype before = received().size();
    return !QTest::qWaitFor([&] { return received().size() != before; }, ms);
}

QByteArray SimProcess::unescape(const QByteArray &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Needs all four characters "\x" and two hex digits; a shorter tail is copied as it is.
        // Digits that are not hex give 0, a zero byte.
        if (text.at(i) == '\\' && i + 3 < text.size() && text.at(i + 1) == 'x') {
            bytes.append(char(text.mid(i + 2, 2).toUInt(nullptr, 16)));
            i += 3;
        } else {
            bytes.append(text.at(i));
        }
    }
    return bytes;
}
