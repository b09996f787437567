#include "x11_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

X11Session::X11Session()
{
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

QString X11Session::simulatorPath()
{
    return QStringLiteral(KVT3_BIN_DIR "/kvt3-unit-sim");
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
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(programPath(), {});
    process->waitForStarted();
    return process;
}

QProcess *X11Session::startShowingWindow(QObject *parent, QString *window)
{
    for (int attempt = 0;; ++attempt) {
        QProcess *process = startProgram(parent);
        *window = waitForWindow(QStringLiteral("KVT3 Demo"), process->processId());
        const bool diedAtStart = window->isEmpty() && process->state() == QProcess::NotRunning
            && (process->exitStatus() == QProcess::CrashExit || process->exitCode() > 1);
        if (!diedAtStart || attempt == 2)
            return process;
        qWarning("KVT3_Demo died at start-up (exit %d); starting it again", process->exitCode());
        delete process;
    }
}

QString X11Session::run(const QString &program, const QStringList &args, int *exitCode)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(10'000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QList<QString> X11Session::windows(const QString &title, qint64 pid)
{
    QStringList args{"search", "--all", "--onlyvisible"};
    if (pid > 0)
        args << "--pid" << QString::number(pid);
    args << "--name" << QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$');
    const QString out = run("xdotool", args);
    return out.isEmpty() ? QList<QString>{} : out.split('\n');
}

QString X11Session::waitForWindow(const QString &title, qint64 pid, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QList<QString> found = windows(title, pid);
        if (!found.isEmpty())
            return found.first();
        QThread::msleep(50);
    }
    return {};
}

QRect X11Session::geometry(const QString &windowId)
{
    const QString out = run("xwininfo", {"-id", windowId});
    auto number = [&](const char *label) {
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
    run("xdotool", {"windowfocus", "--sync", windowId});
    run("xdotool", {"key", "--window", windowId, key});
}
