#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the real KVT3_Demo binary on the X display the test suite runs on, in
// a private runtime and config folder, and drives it with xdotool.
class X11Session
{
public:
    X11Session();

    static bool haveDisplay();
    static QString programPath();

    QString runtimeDir() const { return m_runtime.path(); }
    QString configHome() const { return m_config.path(); }
    QProcessEnvironment environment() const;

    // Starts a copy of the program; the caller owns the process.
    QProcess *startProgram(QObject *parent);
    // Starts a copy that is expected to show its main window, and gives that
    // window's id (empty if none showed within 30 s).
    QProcess *startShowingWindow(QObject *parent, QString *window);
    // A copy with its serial log on, on its stderr for the test to read;
    // stdout goes where the test's goes. Gives its window's id as above.
    QProcess *startWithSerialLog(QObject *parent, QString *window);

    // xdotool and friends.
    static QString run(const QString &program, const QStringList &args, int *exitCode = nullptr);
    // The id of a visible window whose title is exactly `title` and that
    // belongs to `pid` (0: any), waiting up to `timeoutMs`.
    static QString waitForWindow(const QString &title, qint64 pid, int timeoutMs = 30'000);
    // Presses Return on a message box until `owner` has ended; false if it
    // still runs after `timeoutMs`.
    static bool dismissBox(const QString &box, QProcess *owner, int timeoutMs = 60'000);
    static QList<QString> windows(const QString &title, qint64 pid = 0);
    // Client-area geometry as X sees it: x, y, width, height.
    static QRect geometry(const QString &windowId);
    static void clickAt(const QString &windowId, int x, int y);
    static void pressKey(const QString &windowId, const QString &key);

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_config;
};
