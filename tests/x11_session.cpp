/*
 * Starts the KVT3_Demo binary with an environment of its own (XDG runtime and config folders from
 * two temporary directories, the xcb platform forced) and drives it by running xdotool and
 * xwininfo, each waited on for up to 30 s. Windows are found by polling xdotool search for a
 * visible window with exactly the given title, optionally of one process id; clicks, keys and
 * geometry then take the id string that search returned. The folders are removed with the
 * X11Session, so it must outlive the programs it starts.
 */
#include "x11_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QTest>

X11Session::X11Session()
{
    // Owner-only access, as the XDG base directory rules require of a runtime folder.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool X11Session::haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

QString X11Session::programPath()
{
    return QStringLiteral(KVT3_BIN_DIR "/KVT3_Demo");
}

QProcessEnvironment X11Session::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    env.insert("XDG_CONFIG_HOME", m_config.path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("XDG_SESSION_ID");
    return env;
}

QProcess *X11Session::startProgram(QObject *parent)
{
    auto *process = new QProcess(parent);
    process->setProcessEnvironment(environment());
    // Only stderr is forwarded to the test's own; stdout stays in the QProcess for the caller to
    // read.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(programPath(), {});
    process->waitForStarted(30'000);
    return process;
}

QProcess *X11Session::startShowingWindow(QObject *parent, QString *window)
{
    QProcess *process = startProgram(parent);
    *window = waitForWindow(QStringLiteral("KVT3 Demo"), process->processId());
    return process;
}

QProcess *X11Session::startWithSerialLog(QObject *parent, QString *window)
{
    auto *process = new QProcess(parent);
    QProcessEnvironment env = environment();
    // qt.qpa messages are silenced and the kvt3.serial debug category turned on; the pattern puts
    // each line's category first, so the test can pick serial lines out of stderr.
    env.insert("QT_LOGGING_RULES", "qt.qpa.*=false;kvt3.serial.debug=true");
    env.insert("QT_MESSAGE_PATTERN", "%{category}: %{message}");
    process->setProcessEnvironment(env);
    // The reverse of startProgram: stdout is forwarded, while stderr, where the log lines go, is
    // kept for reading.
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->start(programPath(), {});
    process->waitForStarted(30'000);
    *window = waitForWindow(QStringLiteral("KVT3 Demo"), process->processId());
    return process;
}

QString X11Session::run(const QString &program, const QStringList &args, int *exitCode)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(30'000);
    if (exitCode)
        *exitCode = process.exitCode();
    // trimmed() drops the final newline, so a single id gives exactly one entry in windows().
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QList<QString> X11Session::windows(const QString &title, qint64 pid)
{
    QStringList args{"search", "--all", "--onlyvisible"};
    if (pid > 0)
        args << "--pid" << QString::number(pid);
    // Anchored and escaped: "KVT3 Demo" matches only that title, not "KVT3 Demo 2", and dots or
    // brackets in a title count literally.
    args << "--name" << QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$');
    const QString out = run("xdotool", args);
    // Splitting an empty string would give one empty entry; no match must give an empty list.
    return out.isEmpty() ? QList<QString>{} : out.split('\n');
}

QString X11Session::waitForWindow(const QString &title, qint64 pid, int timeoutMs)
{
    QString found;
    QTest::qWaitFor(
        [&] {
            // value(0) is empty while nothing matches, so polling goes on; on timeout the empty
            // string is returned.
            found = windows(title, pid).value(0);
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

bool X11Session::dismissBox(const QString &box, QProcess *owner, int timeoutMs)
{
    // A box can be mapped before it takes keys: press until its program has
    // gone on (here: ended), which is the event that counts.
    return QTest::qWaitFor(
        [&] {
            pressKey(box, QStringLiteral("Return"));
            // The 500 ms wait paces the presses: the default 60 s allows about 120 of them.
            return owner->waitForFinished(500);
        },
        timeoutMs);
}

QRect X11Session::geometry(const QString &windowId)
{
    const QString out = run("xwininfo", {"-id", windowId});
    auto number = [&](const char *label) {
        // Matches xwininfo lines such as "Width: 640"; a missing label gives an empty capture and
        // so 0.
        const QRegularExpression re(QString("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        return re.match(out).captured(1).toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height"));
}

void X11Session::clickAt(const QString &windowId, int x, int y)
{
    run("xdotool",
        {"mousemove", "--window", windowId, QString::number(x), QString::number(y), "click", "1"});
}

void X11Session::pressKey(const QString &windowId, const QString &key)
{
    // Sent to the window without moving the input focus to it: with no window
    // manager, a focus change made here could land after the program's own
    // and undo it.
    run("xdotool", {"key", "--window", windowId, key});
}
