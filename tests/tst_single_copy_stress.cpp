// Many copies of the real program started at the same moment, on the suite's
// X display: exactly one keeps running, every other one ends with exit code 1
// (after its message, when it reached the running copy), and a copy killed
// outright leaves nothing behind that would stop the next one.
#include "x11_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Twenty copies race in copiesStartedAtOnce, so settle() must see Copies - 1 of them end and one
// left running.
constexpr int Copies = 20;

// Reads the kernel function the process is sleeping in; the string is empty when the file cannot
// be opened, as after the process has ended. startAtOnce polls it to learn when a copy's shell is
// blocked on the gate.
QString wchanOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/wchan").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

} // namespace

class TestSingleCopyStress : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs after every test function and every data row, so copies left behind by a failed check
    // do not outlive their row and spoil the next row's single-copy count.
    void cleanup();
    void copiesStartedAtOnce_data();
    void copiesStartedAtOnce();
    void killedCopyIsReplacedAtOnce();

private:
    // Starts `count` copies that all wait at one gate, then opens it, so that
    // they start the program within microseconds of each other.
    QList<QProcess *> startAtOnce(X11Session &session, int count);
    // Dismisses the message boxes of the copies that lost until only
    // `survivors` are left running.
    bool settle(const QList<QProcess *> &copies, int survivors);
    // Kills copies still running, waits up to 5 s for each, then deletes all of them; copies that
    // already ended are only deleted.
    void killAll();

    // Owns every QProcess the tests start; killAll() deletes them, so nothing else may.
    QList<QProcess *> m_started;
};

void TestSingleCopyStress::initTestCase()
{
    QVERIFY2(X11Session::haveDisplay(), "needs an X display: run the suite through ./test");
    QVERIFY(QFile::exists(X11Session::programPath()));
}

void TestSingleCopyStress::cleanup()
{
    killAll();
}

void TestSingleCopyStress::killAll()
{
    for (QProcess *process : std::as_const(m_started)) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
    m_started.clear();
}

QList<QProcess *> TestSingleCopyStress::startAtOnce(X11Session &session, int count)
{
    const QString gate = session.runtimeDir() + QStringLiteral("/gate");
    // mkfifo fails on an existing path, so a gate left by an earlier row is removed first; if it
    // still fails, the empty list makes the caller's size check fail.
    QFile::remove(gate);
    if (::mkfifo(QFile::encodeName(gate).constData(), 0600) != 0)
        return {};
    QList<QProcess *> copies;
    for (int i = 0; i < count; ++i) {
        // No parent: ownership passes to m_started.
        auto *copy = new QProcess;
        copy->setProcessEnvironment(session.environment());
        copy->setProcessChannelMode(QProcess::ForwardedChannels);
        // Opening a FIFO for reading blocks until a writer opens it.
        copy->start("/bin/sh",
                    {"-c", R"(: <"$1"; exec "$2")", "sh", gate, X11Session::programPath()});
        // This only means the shell has started; the program is not exec'd until the gate opens.
        copy->waitForStarted();
        copies.append(copy);
        m_started.append(copy);
    }
    QElapsedTimer clock;
    clock.start();
    // One 10 s budget is shared by all copies; once it is spent, the gate opens even if some
    // shells are not yet blocked on it.
    for (QProcess *copy : copies) {
        while (wchanOf(copy->processId()) != QLatin1String("wait_for_partner")
               && clock.elapsed() < 10'000)
            QThread::msleep(5);
    }
    // Opening for writing releases every reader blocked on the gate at once; closing it right away
    // gives them end of file, so ":" returns and each shell execs the program. If the open fails,
    // the copies stay blocked and settle() times out.
    const int writer = ::open(QFile::encodeName(gate).constData(), O_WRONLY);
    if (writer >= 0)
        ::close(writer);
    return copies;
}

// Polls every 100 ms for up to 120 s: each pass counts the copies still running and, until that
// count equals `survivors`, presses Return in every window titled KVT3_Demo. `boxes` collects
// distinct window ids only for the log line.
bool TestSingleCopyStress::settle(const QList<QProcess *> &copies, int survivors)
{
    QElapsedTimer clock;
    clock.start();
    QSet<QString> boxes;
    while (clock.elapsed() < 120'000) {
        int running = 0;
        for (QProcess *copy : copies) {
            // A zero timeout collects an exit without blocking, so state() below is current.
            copy->waitForFinished(0);
            if (copy->state() != QProcess::NotRunning)
                ++running;
        }
        // Checked before any key is pressed, so once only the survivors are left, none of their
        // windows is touched.
        if (running == survivors) {
            qInfo("%d copies ended, %d of them after showing their message, in %lld ms",
                  int(copies.size()) - survivors, int(boxes.size()), clock.elapsed());
            return true;
        }
        for (const QString &box : X11Session::windows(QStringLiteral("KVT3_Demo"))) {
            boxes.insert(box);
            X11Session::pressKey(box, QStringLiteral("Return"));
        }
        QTest::qWait(100);
    }
    return false;
}

void TestSingleCopyStress::copiesStartedAtOnce_data()
{
    QTest::addColumn<bool>("afterAKill");
    QTest::newRow("fresh session") << false;
    QTest::newRow("right after the running copy was killed") << true;
}

void TestSingleCopyStress::copiesStartedAtOnce()
{
    QFETCH(bool, afterAKill);
    X11Session session;
    if (afterAKill) {
        // The guard of a copy killed outright is still on disk.
        QProcess *first = session.startProgram(nullptr);
        m_started.append(first);
        QVERIFY(!X11Session::waitForWindow("KVT3 Demo", first->processId()).isEmpty());
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished());
        QVERIFY(!QDir(session.runtimeDir()).entryList({"*.lock"}, QDir::Files).isEmpty());
    }

    const QList<QProcess *> copies = startAtOnce(session, Copies);
    QCOMPARE(copies.size(), Copies);
    QVERIFY2(settle(copies, 1), "the copies that lost did not all end");

    QList<QProcess *> running;
    int exitedWithOne = 0;
    // Only a normal exit with code 1 counts as a loser; a crash or any other code leaves the count
    // short.
    for (QProcess *copy : copies) {
        if (copy->state() != QProcess::NotRunning)
            running.append(copy);
        else if (copy->exitStatus() == QProcess::NormalExit && copy->exitCode() == 1)
            ++exitedWithOne;
    }
    QCOMPARE(running.size(), 1);
    QCOMPARE(exitedWithOne, Copies - 1);
    QVERIFY(!X11Session::waitForWindow("KVT3 Demo", running.first()->processId()).isEmpty());
    // Exactly one main window and no message box must be left at the end.
    QCOMPARE(X11Session::windows("KVT3 Demo").size(), 1);
    QVERIFY(X11Session::windows("KVT3_Demo").isEmpty());
}

// Five rounds of SIGKILL and restart: each new copy must show its own window, keep running and be
// the only main window, despite the guard the killed copy left behind.
void TestSingleCopyStress::killedCopyIsReplacedAtOnce()
{
    X11Session session;
    QProcess *current = session.startProgram(nullptr);
    m_started.append(current);
    QVERIFY(!X11Session::waitForWindow("KVT3 Demo", current->processId()).isEmpty());
    for (int round = 0; round < 5; ++round) {
        ::kill(pid_t(current->processId()), SIGKILL);
        QVERIFY(current->waitForFinished());
        current = session.startProgram(nullptr);
        m_started.append(current);
        QVERIFY2(!X11Session::waitForWindow("KVT3 Demo", current->processId()).isEmpty(),
                 qPrintable(QStringLiteral("round %1: no new copy after kill -9").arg(round)));
        QCOMPARE(current->state(), QProcess::Running);
        QCOMPARE(X11Session::windows("KVT3 Demo").size(), 1);
    }
}

QTEST_GUILESS_MAIN(TestSingleCopyStress)
#include "tst_single_copy_stress.moc"
