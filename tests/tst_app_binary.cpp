// The real program on an X display: one copy per session, the window as X
// sees it, quitting.
#include "x11_session.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

// On the passing path, each test ends every copy it started before returning, either by killing it
// or by letting it exit. This keeps a leftover copy from holding the single-copy guard into the
// next test.
class TestAppBinary : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowAsXSeesIt();
    void secondCopyComplainsRaisesTheFirstAndExitsOne();
    void guardHeldButNobodyAnsweringExitsOneSilently();
    void killedCopyLeavesNoStaleGuard();
    void quitButtonEndsWithZero();
};

void TestAppBinary::initTestCase()
{
    // Failing here stops the whole suite at once, rather than letting every test fail on its own
    // for lack of a display or a built program.
    QVERIFY2(X11Session::haveDisplay(), "needs an X display: run the suite through ./test");
    QVERIFY(QFile::exists(X11Session::programPath()));
}

void TestAppBinary::windowAsXSeesIt()
{
    X11Session session;
    QString window;
    // The tests treat an empty `window` as no window having appeared, which the next line checks.
    QProcess *program = session.startShowingWindow(this, &window);
    QVERIFY(!window.isEmpty());
    const QRect g = X11Session::geometry(window);
    QCOMPARE(g.size(), QSize(629, 320));
    // Centred on the screen (no window manager here, so no frame).
    const QString screen = X11Session::run("xdotool", {"getdisplaygeometry"});
    // `getdisplaygeometry` prints the width, then a space, then the height, so `wh[0]` is the
    // width and `wh[1]` the height.
    const QStringList wh = screen.split(' ');
    // Integer division centres the window. On a 1920x1080 screen the top left is ((1920-629)/2,
    // (1080-320)/2) = (645, 380).
    QCOMPARE(g.topLeft(), QPoint((wh.at(0).toInt() - 629) / 2, (wh.at(1).toInt() - 320) / 2));
    // The icon comes once the window is on screen.
    QTRY_VERIFY_WITH_TIMEOUT(
        X11Session::run("xprop", {"-id", window, "_NET_WM_ICON"}).contains("Icon (48 x 48)"),
        10'000);
    program->kill();
    program->waitForFinished();
}

void TestAppBinary::secondCopyComplainsRaisesTheFirstAndExitsOne()
{
    X11Session session;
    QString window;
    QProcess *first = session.startShowingWindow(this, &window);
    QVERIFY(!window.isEmpty());

    // The guard lives in the user's runtime folder, closed to other users.
    QDir runtime(session.runtimeDir());
    // `QDir::System` is needed here, because QDir lists socket files only with that flag.
    const QStringList entries
        = runtime.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY2(entries.filter(".lock").size() == 1, qPrintable(entries.join(',')));
    const QString socket = runtime.filePath(entries.filter(".socket").value(0));
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(socket).constData(), &info), 0);
    // The mask 0077 keeps only the group and other bits. Mode 0700 gives 0 and passes; mode 0755
    // gives 0055 and fails.
    QCOMPARE(info.st_mode & 0077, mode_t(0));

    // This copy is started without waiting for a main window, because it is expected to show a
    // message box instead.
    QProcess *second = session.startProgram(this);
    const qint64 secondPid = second->processId();
    // The box is found by the title "KVT3_Demo", with an underscore. The main window's title "KVT3
    // Demo", with a space, is what the check below must not find.
    const QString box = X11Session::waitForWindow("KVT3_Demo", secondPid);
    QVERIFY2(!box.isEmpty(), "the second copy showed no message");
    // Still running while its box is up, so the copy's exit is tied to dismissing the box.
    QVERIFY(second->state() == QProcess::Running);
    QVERIFY2(X11Session::dismissBox(box, second), "the second copy did not end after its box");
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    // Exit code 1 tells a refused copy apart from a normal quit, which `quitButtonEndsWithZero`
    // expects to end with 0.
    QCOMPARE(second->exitCode(), 1);
    QVERIFY(X11Session::windows("KVT3 Demo", secondPid).isEmpty());
    QCOMPARE(first->state(), QProcess::Running);
    // Brought forward: with no window manager here that means the input focus.
    QVERIFY(QTest::qWaitFor(
        [&] { return X11Session::run("xdotool", {"getwindowfocus"}) == window; }, 30'000));
    first->kill();
    first->waitForFinished();
}

void TestAppBinary::guardHeldButNobodyAnsweringExitsOneSilently()
{
    X11Session session;
    QString window;
    QProcess *first = session.startShowingWindow(this, &window);
    QVERIFY(!window.isEmpty());
    // The running copy holds the lock but can no longer be reached.
    const QString socket
        = session.runtimeDir() + QStringLiteral("/KVT3_Demo-%1.socket").arg(::getuid());
    // Removing only the socket leaves the lock held by a live process that no later copy can
    // reach.
    QVERIFY(QFile::remove(socket));

    QProcess *copy = session.startProgram(this);
    const qint64 copyPid = copy->processId();
    // No box is expected, so the copy has to exit on its own within the timeout.
    QVERIFY(copy->waitForFinished(60'000));
    QCOMPARE(copy->exitCode(), 1);
    // The box's title is searched for here, so "silently" means no message box came from this
    // copy.
    QVERIFY(X11Session::windows("KVT3_Demo", copyPid).isEmpty());
    QCOMPARE(first->state(), QProcess::Running);
    // The failing copy must leave the running copy's lock in place.
    QVERIFY(
        QFile::exists(session.runtimeDir() + QStringLiteral("/KVT3_Demo-%1.lock").arg(::getuid())));
    first->kill();
    first->waitForFinished();
}

void TestAppBinary::killedCopyLeavesNoStaleGuard()
{
    X11Session session;
    QString window;
    QProcess *first = session.startShowingWindow(this, &window);
    QVERIFY(!window.isEmpty());
    ::kill(pid_t(first->processId()), SIGKILL);
    // SIGKILL runs no handlers or destructors, so whatever guard files the first copy made are
    // left behind for the next copy to get past.
    QVERIFY(first->waitForFinished());

    // `window` is overwritten by the new copy's window.
    QProcess *next = session.startShowingWindow(this, &window);
    QVERIFY2(!window.isEmpty(), "a new copy did not start after the first was killed");
    QVERIFY(X11Session::windows("KVT3_Demo", next->processId()).isEmpty());
    next->kill();
    next->waitForFinished();
}

void TestAppBinary::quitButtonEndsWithZero()
{
    X11Session session;
    QString window;
    QProcess *program = session.startShowingWindow(this, &window);
    QVERIFY(!window.isEmpty());
    // The window may be mapped before it takes input; click until it goes.
    QTest::qWaitFor(
        [&] {
            X11Session::clickAt(window, 532 + 37, 264 + 12);
            return program->waitForFinished(500);
        },
        60'000);
    // The result of `qWaitFor` above is not checked, so this is the line that fails if no click
    // ever ended the program.
    QCOMPARE(program->state(), QProcess::NotRunning);
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestAppBinary)
#include "tst_app_binary.moc"
