// The real program started where no display can be reached: one plain line on
// standard error and exit code 1, never the platform plugin's abort; one
// display that answers is enough for it to start.
#include "x11_session.h"

#include <QFile>
#include <QTest>

namespace {

// A display number no X server here answers on.
QString deadXDisplay()
{
    QFile sockets(QStringLiteral("/proc/net/unix"));
    // If /proc/net/unix cannot be read, `listening` is empty and only the file check below
    // remains.
    const QByteArray listening
        = sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
    // The loop counts up from 999 with no upper bound and returns the first number that neither
    // check finds.
    for (int number = 999;; ++number) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        // /proc/net/unix ends each line with the socket's path, and an abstract socket's path
        // shows as "@/tmp/.X11-unix/X999". Matching the path plus '\n' catches both forms, and the
        // newline keeps "X999" from matching "X9990".
        if (!QFile::exists(socket) && !listening.contains(socket.toLatin1() + '\n'))
            return QStringLiteral(":%1").arg(number);
    }
}

} // namespace

class TestAppStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void unreachableDisplayIsOnePlainLine_data();
    void unreachableDisplayIsOnePlainLine();
    void answeringXIsEnoughBesideABogusWayland();
};

void TestAppStartup::initTestCase()
{
    // Unlike the last test, nothing here needs a display, so only the program's presence is
    // required.
    QVERIFY(QFile::exists(X11Session::programPath()));
}

void TestAppStartup::unreachableDisplayIsOnePlainLine_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("reason");

    // This is picked once, so every row that sets DISPLAY uses the same dead number.
    const QString x = deadXDisplay();
    const QString wayland = QStringLiteral("kvt3-no-such-wayland");
    QTest::newRow("stale DISPLAY")
        << x << QString() << QString() << "cannot connect to DISPLAY=" + x;
    QTest::newRow("stale DISPLAY, xcb asked for") << x << QString() << "xcb"
                                                  << "cannot connect to DISPLAY=" + x;
    QTest::newRow("bogus WAYLAND_DISPLAY")
        << QString() << wayland << QString() << "cannot connect to WAYLAND_DISPLAY=" + wayland;
    // With both variables set, the expected reason names DISPLAY, not WAYLAND_DISPLAY.
    QTest::newRow("bogus WAYLAND_DISPLAY and stale DISPLAY")
        << x << wayland << QString() << "cannot connect to DISPLAY=" + x;
    // Asking for xcb with neither variable set still gives the "neither set" reason.
    QTest::newRow("xcb asked for, no DISPLAY") << QString() << QString() << "xcb"
                                               << "neither DISPLAY nor WAYLAND_DISPLAY is set";
    QTest::newRow("nothing set") << QString() << QString() << QString()
                                 << "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

void TestAppStartup::unreachableDisplayIsOnePlainLine()
{
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, platform);
    QFETCH(QString, reason);

    X11Session session;
    QProcessEnvironment env = session.environment();
    // These are cleared so that only the row decides the display and platform, and so that outer
    // logging rules cannot change what Qt writes to standard error, which is counted below.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                             "XDG_SESSION_TYPE", "QT_LOGGING_RULES"})
        env.remove(name);
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    if (!waylandDisplay.isEmpty())
        env.insert("WAYLAND_DISPLAY", waylandDisplay);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(X11Session::programPath(), {});
    QVERIFY(program.waitForStarted(20'000));
    QVERIFY(program.waitForFinished(30'000));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    // Exactly one line: the output ends with a newline and holds no other.
    QVERIFY2(errors.endsWith('\n') && errors.count('\n') == 1, qPrintable(errors));
    QVERIFY2(errors.startsWith("KVT3_Demo needs a graphical display ("), qPrintable(errors));
    QVERIFY2(errors.contains(reason), qPrintable(errors));
    QVERIFY2(errors.contains("used with kvt3ctl"), qPrintable(errors));
    // Standard output must stay empty, so the message goes to standard error alone.
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

void TestAppStartup::answeringXIsEnoughBesideABogusWayland()
{
    // This test alone needs a live X display, so it checks for one itself rather than in
    // `initTestCase`.
    QVERIFY2(X11Session::haveDisplay(), "needs an X display: run the suite through ./test");
    X11Session session;
    QProcessEnvironment env = session.environment();
    // Qt's own choice: Wayland first, then X.
    env.remove("QT_QPA_PLATFORM");
    env.remove("QT_LOGGING_RULES");
    // A Wayland name that nothing answers, so Qt's Wayland attempt fails and it has to fall back
    // to X.
    env.insert("WAYLAND_DISPLAY", "kvt3-no-such-wayland");
    QProcess program;
    program.setProcessEnvironment(env);
    // The program's standard error goes straight to the test's own, where it can be read if the
    // test fails.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(X11Session::programPath(), {});
    QVERIFY(program.waitForStarted(30'000));
    QString window;
    QTest::qWaitFor(
        [&] {
            // This looks up the main window by its title "KVT3 Demo" for this process. `value(0)`
            // is empty while none exists, and the loop also stops if the program exits first.
            window = X11Session::windows("KVT3 Demo", program.processId()).value(0);
            return !window.isEmpty() || program.state() == QProcess::NotRunning;
        },
        30'000);
    // The program is killed before the verify below, so a failing check does not leave it running.
    program.kill();
    program.waitForFinished();
    QVERIFY2(!window.isEmpty(), "no window on the X display");
}

QTEST_GUILESS_MAIN(TestAppStartup)
#include "tst_app_startup.moc"
