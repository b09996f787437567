// The port held by another process: the connection check fails at opening the
// port, nothing goes out on the line, and once the other process lets go the
// next check works.
//
// The other process is this binary run again with --hold, so that it holds
// the device the way a given kind of program does.
#include "comm_port_driver.h"
#include "window_fixture.h"

#include <QApplication>
#include <QProcess>
#include <QSerialPort>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// How the other program holds the device.
//   port-object  another copy of this program's serial-port object (COM3)
//   qt-terminal  a Qt serial terminal: QSerialPort on the device node
//   flock        a program that takes an exclusive flock (picocom, pyserial)
//   exclusive    a program that sets the terminal's exclusive mode (TIOCEXCL)
int holdPort(const QString &how, const QString &device)
{
    std::unique_ptr<TCommPortDriver> driver;
    std::unique_ptr<QSerialPort> serial;
    int fd = -1;
    bool held = false;
    if (how == "port-object") {
        driver = std::make_unique<TCommPortDriver>();
        held = driver->SetPort(3) && driver->Connect();
    } else if (how == "qt-terminal") {
        serial = std::make_unique<QSerialPort>(device);
        held = serial->open(QIODevice::ReadWrite);
    } else {
        fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 && how == "flock")
            held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        else if (fd >= 0 && how == "exclusive")
            held = ::ioctl(fd, TIOCEXCL) == 0;
    }
    std::printf(held ? "holding\n" : "cannot hold: %s\n", std::strerror(errno));
    std::fflush(stdout);
    if (!held)
        return 1;
    // Until the test closes our stdin.
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) { }
    // The last close ends exclusive mode, on a real device as on the link.
    if (fd >= 0)
        ::close(fd);
    return 0;
}

// Runs a holder and waits until it holds the device.
std::unique_ptr<QProcess> startHolder(const QString &how, const QString &device)
{
    auto holder = std::make_unique<QProcess>();
    holder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder->start(QCoreApplication::applicationFilePath(), {"--hold", how, device});
    if (!holder->waitForStarted(5000))
        return {};
    while (!holder->canReadLine()) {
        if (!holder->waitForReadyRead(5000))
            return {};
    }
    const QByteArray line = holder->readLine().trimmed();
    if (line != "holding") {
        qWarning("holder: %s", line.constData());
        return {};
    }
    return holder;
}

} // namespace

class TestPortHeld : public QObject
{
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup();

    void checkFailsWhileAnotherProcessHoldsThePort_data();
    void checkFailsWhileAnotherProcessHoldsThePort();
    void anotherProcessCannotTakeThePortFromUs();

private:
    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<QProcess> holder;
};

void TestPortHeld::cleanup()
{
    if (holder && holder->state() != QProcess::NotRunning) {
        holder->kill();
        holder->waitForFinished(5000);
    }
    holder.reset();
    f.reset();
}

void TestPortHeld::checkFailsWhileAnotherProcessHoldsThePort_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("afterAGoodCheck");
    QTest::addColumn<bool>("killed");
    for (const char *how : {"port-object", "qt-terminal", "flock", "exclusive"}) {
        QTest::addRow("%s, first check", how) << QString(how) << false << false;
        QTest::addRow("%s, after a good check", how) << QString(how) << true << false;
        // A holder that crashes cleans up nothing itself.
        QTest::addRow("%s, holder killed", how) << QString(how) << false << true;
    }
}

void TestPortHeld::checkFailsWhileAnotherProcessHoldsThePort()
{
    QFETCH(QString, how);
    QFETCH(bool, afterAGoodCheck);
    QFETCH(bool, killed);
    QVERIFY(f->unit->isReady());
    QString editCom = ControlText::Blank;
    if (afterAGoodCheck) {
        // Measuring, then the unit is lost and the port closed; meanwhile
        // another program takes the port.
        QVERIFY(f->connectAndStart());
        f->unit->answerNext("M", {.bytes = "NG\r"});
        QVERIFY(QTest::qWaitFor([&] { return !f->form->DeviceReady; }, 2000));
        QVERIFY(!f->form->CommPort);
        editCom = QStringLiteral("COM3 /115.2k baud");
    }
    f->unit->clear();

    holder = startHolder(how, f->unit->link().slavePath());
    QVERIFY(holder);
    QVERIFY(!f->connect());
    QCOMPARE(f->status(), StatusText::PortNotFound);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->CommPort);
    QVERIFY(!f->form->DeviceReady);
    QCOMPARE(f->form->EditCom->text(), editCom);
    QVERIFY(f->boxes->seen().isEmpty());
    QVERIFY(f->unit->received().isEmpty());
    QCOMPARE(holder->state(), QProcess::Running);

    // Trying again while it still holds changes nothing.
    QVERIFY(!f->connect());
    QCOMPARE(f->status(), StatusText::PortNotFound);

    if (killed) {
        holder->kill();
        QVERIFY(holder->waitForFinished(30'000));
    } else {
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(30'000));
        QCOMPARE(holder->exitCode(), 0);
    }
    // The link hears of the last close through its own event loop.
    QVERIFY(QTest::qWaitFor([&] { return !f->unit->link().isExclusive(); }, 30'000));

    QVERIFY(f->connect());
    QCOMPARE(f->status(), StatusText::connected());
    QCOMPARE(f->controls(), ControlSets::Connected);
    QCOMPARE(f->form->EditCom->text(), QStringLiteral("COM3 /115.2k baud"));
    QCOMPARE(f->unit->received(), QByteArray("?\rU?\rV?\r"));
}

void TestPortHeld::anotherProcessCannotTakeThePortFromUs()
{
    QVERIFY(f->connect());
    for (const char *how : {"port-object", "qt-terminal", "flock"}) {
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QCoreApplication::applicationFilePath(),
                    {"--hold", how, f->unit->link().slavePath()});
        QVERIFY(other.waitForFinished(5000));
        QVERIFY2(other.exitCode() == 1, how);
        QVERIFY(other.readAllStandardOutput().startsWith("cannot hold"));
    }
    // Still ours, and still working.
    f->unit->clear();
    WindowFixture::click(f->form->ButtonShiftON);
    QCOMPARE(f->status(), StatusText::ShiftOn);
    QCOMPARE(f->unit->received(), QByteArray("ZS\r"));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        return holdPort(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    TestPortHeld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_port_held.moc"
