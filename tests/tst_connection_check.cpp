// The connection check against a scripted unit on a real pseudo-terminal.
#include "comm_port_driver.h"
#include "window_fixture.h"

#include <QMessageBox>

#include <fcntl.h>
#include <unistd.h>

// Each test slot and each data row gets a fresh WindowFixture from init, and cleanup destroys it,
// so scripted replies, boxes seen and bytes received never carry over from one row to the next.
class TestConnectionCheck : public QObject
{
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void succeeds_data();
    void succeeds();
    void handshakeFailures_data();
    void handshakeFailures();
    void portThatWillNotOpen();
    void portObjectThatCannotBeMade_data();
    void portObjectThatCannotBeMade();
    void com20();
    void checkAgainReopensTheSamePort();
    void leavesValuesAndPeakHoldAlone();
    void quitDuringTheHandshakeEndsTheWaitAndThenTheProgram();
    void closeBoxLetsTheHandshakeRunOn();
    void failedReadHeldInTheKernel_data();
    void failedReadHeldInTheKernel();
    void heldByWhatTheKernelKnew_data();
    void heldByWhatTheKernelKnew();
    void checkNotHeldIsNotRepeated();
    void stepsRunAgainOnlyWhenHeld_data();
    void stepsRunAgainOnlyWhenHeld();

private:
    // Owned by the test object; it is null between cleanup and the next init, so it is touched
    // only inside test slots.
    std::unique_ptr<WindowFixture> f;
};

// Two rows that differ only in CheckBox1: unchecked expects 115200 baud and "115.2k" in EditCom,
// checked expects 38400 and "38.4k".
void TestConnectionCheck::succeeds_data()
{
    QTest::addColumn<bool>("slow");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("editCom");
    QTest::newRow("115.2k") << false << 115200 << "COM3 /115.2k baud";
    QTest::newRow("38.4k") << true << 38400 << "COM3 /38.4k baud";
}

void TestConnectionCheck::succeeds()
{
    QFETCH(bool, slow);
    QFETCH(int, speed);
    QFETCH(QString, editCom);
    // The version reply arrives in pieces 5 ms apart, and the check must still join them into
    // "2.1a" within its wait.
    f->unit->answer("V?", {.bytes = "2.1a\r", .pieceGapMs = 5}); // piecemeal, still in time
    f->form->CheckBox1->setChecked(slow);
    // Setting the stop text first lets the row show that a successful check puts
    // ControlText::Start back.
    f->form->ButtonStart->setText(ControlText::Stop); // as a failed measurement leaves it

    QVERIFY(f->connect());
    QCOMPARE(f->status(), StatusText::connected("2.1a"));
    QCOMPARE(f->form->EditCom->text(), editCom);
    QCOMPARE(f->form->ButtonStart->text(), ControlText::Start);
    QCOMPARE(f->controls(), ControlSets::Connected);
    // The null test comes first, so Connected() is never called on a missing port object.
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
    QCOMPARE(f->unit->link().slaveBaudRate(), speed);
    // The three steps in order (probe, identity, version), each ended by a carriage return, with
    // nothing sent after the version.
    QCOMPARE(f->unit->received(), QByteArray("?\rU?\rV?\r"));
    QVERIFY(f->boxes->seen().isEmpty());
    // A check alone must not leave Timer1 running.
    QVERIFY(!f->form->Timer1->isActive());
}

// Each row scripts one command, gives the step number expected in the box text, and gives every
// byte the unit should have received. That last column shows the check stops at the first failing
// step: a step 1 failure sends only "?\r".
void TestConnectionCheck::handshakeFailures_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("step");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("no unit") << QByteArray("?") << Reply::none() << 1 << QByteArray("?\r");
    QTest::newRow("NG to the probe")
        << QByteArray("?") << Reply{.bytes = "NG\r"} << 1 << QByteArray("?\r");
    QTest::newRow("ok in lower case")
        << QByteArray("?") << Reply{.bytes = "ok\r"} << 1 << QByteArray("?\r");
    // Even a correct "OK" counts as no answer when it comes 200 ms late.
    QTest::newRow("probe reply too late")
        << QByteArray("?") << Reply{.bytes = "OK\r", .delayMs = 200} << 1 << QByteArray("?\r");
    QTest::newRow("no identity") << QByteArray("U?") << Reply::none() << 2 << QByteArray("?\rU?\r");
    // "KV" is too short and fails at step 2, while the four-byte "KVT4" gets through to step 3 and
    // fails there as the wrong unit.
    QTest::newRow("identity too short")
        << QByteArray("U?") << Reply{.bytes = "KV\r"} << 2 << QByteArray("?\rU?\r");
    QTest::newRow("another unit") << QByteArray("U?") << Reply{.bytes = "KVT4\r"} << 3
                                  << QByteArray("?\rU?\r");
    QTest::newRow("identity in lower case")
        << QByteArray("U?") << Reply{.bytes = "kvt3\r"} << 3 << QByteArray("?\rU?\r");
    // The explicit length of 5 keeps the zero byte; built from a plain C string, the array would
    // end at it.
    QTest::newRow("identity with a zero byte")
        << QByteArray("U?") << Reply{.bytes = QByteArray("KVT\0\r", 5)} << 3
        << QByteArray("?\rU?\r");
    QTest::newRow("no version") << QByteArray("V?") << Reply::none() << 4
                                << QByteArray("?\rU?\rV?\r");
    // Pieces 40 ms apart fail at step 4, whereas the 5 ms gaps in succeeds pass.
    QTest::newRow("version last byte too late")
        << QByteArray("V?") << Reply{.bytes = "1.02\r", .pieceGapMs = 40} << 4
        << QByteArray("?\rU?\rV?\r");
}

void TestConnectionCheck::handshakeFailures()
{
    QFETCH(QByteArray, command);
    QFETCH(Reply, reply);
    QFETCH(int, step);
    QFETCH(QByteArray, sent);
    f->unit->script(command, reply);

    ShownControls setWhileBoxShown;
    // Records the controls while the box is open: Busy is expected then, and Idle only after the
    // box closes.
    f->boxes->whileShown = [&] {
        setWhileBoxShown = f->controls();
    };
    QVERIFY(!f->connect());

    QCOMPARE(f->status(), StatusText::ConnectError);
    QCOMPARE(f->boxes->seen().size(), 1);
    const BoxWatcher::Seen box = f->boxes->seen().first();
    QCOMPARE(box.text, BoxText::unitNotConfirmed(step));
    QCOMPARE(box.title, BoxText::Title);
    QCOMPARE(box.icon, int(QMessageBox::Critical));
    QVERIFY(!box.hasOwner);
    QCOMPARE(setWhileBoxShown, ControlSets::Busy);

    QCOMPARE(f->controls(), ControlSets::Idle);
    QCOMPARE(f->form->EditCom->text(), QStringLiteral("COM3 /115.2k baud"));
    // A failed handshake drops the port object and leaves DeviceReady false, so nothing still
    // holds the port.
    QVERIFY(!f->form->CommPort);
    QVERIFY(!f->form->DeviceReady);
    QCOMPARE(f->unit->received(), sent);
}

void TestConnectionCheck::portThatWillNotOpen()
{
    // A check that got its port open leaves its text; a later one that cannot
    // open its port does not replace it.
    QVERIFY(f->connect());
    // Closing the port and restoring idle controls makes the second connect start as from a fresh
    // window.
    f->form->ClosePort();
    f->form->SetIdleControls();
    f->form->ComboCOM->setCurrentIndex(4); // COM5: no link, no /dev/ttyUSB0 here
    f->form->CheckBox1->setChecked(true);
    QVERIFY(!f->connect());
    QCOMPARE(f->status(), StatusText::PortNotFound);
    QCOMPARE(f->form->EditCom->text(), QStringLiteral("COM3 /115.2k baud"));
    // PortText and BaudText take the new choice even though EditCom keeps the text of the earlier
    // check.
    QCOMPARE(f->form->PortText, QStringLiteral("COM5"));
    QCOMPARE(f->form->BaudText, QStringLiteral("38.4k baud"));
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->CommPort);
    QVERIFY(f->boxes->seen().isEmpty());
}

// Throwing and returning null must end the same way: one box, status ChoosePort, blank EditCom, no
// bytes sent.
void TestConnectionCheck::portObjectThatCannotBeMade_data()
{
    QTest::addColumn<bool>("throws");
    QTest::newRow("throws") << true;
    QTest::newRow("returns nothing") << false;
}

void TestConnectionCheck::portObjectThatCannotBeMade()
{
    QFETCH(bool, throws);
    // The factory replaces the real port construction, so no port is ever opened in this test.
    f->form->setPortFactory([throws](QObject *) -> TCommPortDriver * {
        if (throws)
            throw std::bad_alloc();
        return nullptr;
    });
    QVERIFY(!f->connect());
    QCOMPARE(f->boxes->texts(), QStringList{BoxText::PortObjectFailed});
    QCOMPARE(f->boxes->seen().first().title, BoxText::Title);
    QCOMPARE(f->status(), StatusText::ChoosePort);
    QCOMPARE(f->form->EditCom->text(), ControlText::Blank);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->CommPort);
    // An empty received log shows that no probe was attempted without a port object.
    QVERIFY(f->unit->received().isEmpty());
}

void TestConnectionCheck::com20()
{
    // A second scripted unit on the highest mapped port; the fixture's own unit on COM3 must
    // receive nothing.
    ScriptedUnit far(Kvt3PortMap::LastPort);
    QVERIFY(far.isReady());
    far.behaveAsHealthyUnit();
    f->choosePort(Kvt3PortMap::LastPort);
    QVERIFY(f->connect());
    QCOMPARE(f->form->CommPort->GetPort(), Kvt3PortMap::LastPort);
    QCOMPARE(f->form->EditCom->text(),
             QStringLiteral("COM%1 /115.2k baud").arg(Kvt3PortMap::LastPort));
    QCOMPARE(far.received(), QByteArray("?\rU?\rV?\r"));
    QVERIFY(f->unit->received().isEmpty());
}

void TestConnectionCheck::checkAgainReopensTheSamePort()
{
    // A failed rate read leaves the port open and the window idle.
    QVERIFY(f->connect());
    // With "F?" silent, the rate read fails; the port stays open and the controls go idle.
    f->unit->silence("F?");
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());

    f->unit->answer("F?", {.bytes = "F0\r"});
    // Clearing the log means the compare below covers only the second check.
    f->unit->clear();
    QVERIFY(f->connect());
    QCOMPARE(f->unit->received(), QByteArray("?\rU?\rV?\r"));

    // And after a failed check the port can be taken again at once.
    WindowFixture::click(f->form->ButtonStart);
    // Shift on, then shift off twice, with "ZS" and then "ZR" silenced, leaves the window idle
    // with a port object still present.
    WindowFixture::click(f->form->ButtonShiftON);
    f->unit->silence("ZS");
    WindowFixture::click(f->form->ButtonShiftOFF);
    f->unit->silence("ZR");
    WindowFixture::click(f->form->ButtonShiftOFF);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(f->form->CommPort);
    // A failing version step followed at once by a passing check shows the failed check left the
    // port free to take again.
    f->unit->silence("V?");
    QVERIFY(!f->connect());
    f->unit->answer("V?", {.bytes = "1.02\r"});
    QVERIFY(f->connect());
}

void TestConnectionCheck::leavesValuesAndPeakHoldAlone()
{
    // Readings and the peak-hold flag are set before the check so the test can show the check does
    // not touch them.
    f->form->EditMain->setText("+0001.00");
    f->form->EditMax->setText("+0002.00");
    f->form->EditMin->setText("+0000.50");
    f->form->PeakHoldActive = true;
    QVERIFY(f->connect());
    QCOMPARE(f->form->EditMain->text(), QString("+0001.00"));
    QCOMPARE(f->form->EditMax->text(), QString("+0002.00"));
    QCOMPARE(f->form->EditMin->text(), QString("+0000.50"));
    QVERIFY(f->form->PeakHoldActive);
}

void TestConnectionCheck::quitDuringTheHandshakeEndsTheWaitAndThenTheProgram()
{
    // The probe is answered and the identity is left silent, so the wait that quit cuts short is
    // the step 2 wait.
    f->unit->silence("U?");
    f->unit->answer("?", {.bytes = "OK\r"});
    // The probe answers, then the identity wait is cut short by quit.
    f->clickWhenUnitSees("U?", f->form->QuitBtn);
    QVERIFY(!f->connect());
    QCOMPARE(f->boxes->texts(), QStringList{BoxText::unitNotConfirmed(2)});
    // Quit is counted once and the window is hidden, but only after connect has returned its
    // failure.
    QCOMPARE(f->quit.count(), 1);
    QVERIFY(!f->form->isVisible());
}

void TestConnectionCheck::closeBoxLetsTheHandshakeRunOn()
{
    // The version reply waits until the window has been closed inside its wait.
    f->unit->answer("V?", {.bytes = "1.02\r", .held = true});
    // -1 marks that the callback never ran; the compare with 0 would then fail.
    int quitWhileWaiting = -1;
    f->whenUnitSees("V?", [this, &quitWhileWaiting] {
        // The order matters: the window is closed and quit counted before the reply is released,
        // so the count shows that quit had not yet fired while the version wait ran.
        f->form->close();
        quitWhileWaiting = f->quit.count();
        f->unit->release();
    });
    QVERIFY(f->connect());
    QCOMPARE(quitWhileWaiting, 0); // not while the wait runs
    QCOMPARE(f->status(), StatusText::connected());
    // The quit from the close arrives once, after the handshake has finished successfully.
    QCOMPARE(f->quit.count(), 1);
}

namespace {

// Drained means the unit reads normally. NotRead stops the unit from reading. NotReadAndFull also
// fills the line until the kernel has to keep new bytes.
enum class UnitSide { Drained, NotRead, NotReadAndFull };

// Fills the unit's side of the line from the program's end, past what the
// master's input queue takes (N_TTY_BUF_SIZE - 1 bytes), so that what the
// program sends next stays inside the kernel.
bool fillUnitSide(ScriptedUnit &unit)
{
    // O_NONBLOCK makes the write take only what fits instead of blocking on a full queue, and
    // O_NOCTTY keeps the slave from becoming a controlling terminal.
    const int fd = ::open(QFile::encodeName(unit.link().slavePath()).constData(),
                          O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // 8192 bytes is more than the 4095 the wait below looks for, so the queue can fill completely.
    const QByteArray filler(8192, 'x');
    const bool written = ::write(fd, filler.constData(), size_t(filler.size())) > 0;
    ::close(fd);
    // Success needs some bytes written and the link to report at least 4095 unread within the
    // fixture's ceiling; otherwise the caller's QVERIFY fails.
    return written
        && QTest::qWaitFor([&] { return unit.link().unreadByLink() >= 4095; },
                           WindowFixture::CeilingMs);
}

} // namespace

// Only the row whose command never left the kernel is judged held. Unread bytes, a muted unit and
// a late reply all count as real failures.
void TestConnectionCheck::failedReadHeldInTheKernel_data()
{
    QTest::addColumn<UnitSide>("side");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("why");

    // The command cannot reach the unit: the kernel holds it.
    QTest::newRow("command inside the kernel")
        << UnitSide::NotReadAndFull << Reply{.bytes = "OK\r"} << true
        << QStringLiteral("the command had not reached the unit");
    // The command reached the unit's side and nobody took it.
    QTest::newRow("command readable, not read")
        << UnitSide::NotRead << Reply{.bytes = "OK\r"} << false
        << QStringLiteral("bytes readable but not taken");
    QTest::newRow("muted unit") << UnitSide::Drained << Reply::none() << false
                                << QStringLiteral("the unit read the command, the unit wrote 0");
    QTest::newRow("reply late by the script")
        << UnitSide::Drained << Reply{.bytes = "OK\r", .delayMs = 200} << false
        << QStringLiteral("the unit read the command, the unit wrote 0");
}

void TestConnectionCheck::failedReadHeldInTheKernel()
{
    QFETCH(UnitSide, side);
    QFETCH(Reply, reply);
    QFETCH(bool, held);
    QFETCH(QString, why);
    f->unit->script("?", reply);
    // Both NotRead kinds stop the unit's reading, but only NotReadAndFull also fills the line.
    if (side != UnitSide::Drained)
        f->unit->link().setReading(false);
    if (side == UnitSide::NotReadAndFull)
        QVERIFY(fillUnitSide(*f->unit));

    // One check, as the operator starts it, and what the watch made of it.
    KernelHoldWatch watch(*f->unit);
    WindowFixture::click(f->form->CheckBtn);
    QVERIFY(!f->form->DeviceReady);
    const QList<KernelHoldWatch::Verdict> verdicts = watch.verdicts();
    QCOMPARE(verdicts.size(), 1);
    // On failure the watch's own reason is printed.
    QVERIFY2(verdicts.first().why.contains(why), qPrintable(verdicts.first().why));
    QCOMPARE(verdicts.first().held, held);
    // Proof is recorded exactly when the verdict is held.
    QCOMPARE(watch.heldProof().isEmpty(), !held);
}

void TestConnectionCheck::heldByWhatTheKernelKnew_data()
{
    using Facts = KernelHoldWatch::Facts;
    QTest::addColumn<Facts>("facts");
    QTest::addColumn<bool>("held");

    // The unit read the command; the window waited 50 ms.
    const Facts read{.unitReadSinceSend = true, .waitUs = 50000};
    // Takes Facts by value, applies the change and returns the copy, so every row starts from an
    // unaltered read.
    auto with = [](Facts f, auto change) {
        change(f);
        return f;
    };
    // With nothing read by the unit, the command is still in the kernel, so the row expects held.
    QTest::newRow("command inside the kernel") << Facts{.waitUs = 50000} << true;
    QTest::newRow("more on the unit's side than before")
        << Facts{.unitUnread = 1, .waitUs = 50000} << false;
    QTest::newRow("reply inside the kernel")
        << with(read, [](Facts &f) { f.unitSentSinceTake = 3; }) << true;
    // 6 bytes queued out of 9 sent leaves 3 unaccounted for, and the row expects held. In the next
    // row, 6 queued plus 1 in the system cover all 7 sent, and the row expects not held.
    QTest::newRow("the reply's last bytes inside the kernel") << with(read, [](Facts &f) {
        f.unitSentSinceTake = 9;
        f.queued = 6;
    }) << true;
    QTest::newRow("a short reply, all of it on the window's side") << with(read, [](Facts &f) {
        f.unitSentSinceTake = 7;
        f.queued = 6;
        f.inSystem = 1;
    }) << false;
    QTest::newRow("reply on the window's side, not taken") << with(read, [](Facts &f) {
        f.unitSentSinceTake = 3;
        f.inSystem = 3;
    }) << false;
    // Once the unit has closed its side, bytes it sent no longer make the read held.
    QTest::newRow("unit gone") << with(read, [](Facts &f) {
        f.unitOpen = false;
        f.unitSentSinceTake = 3;
    }) << false;
    // The reply given 20 ms: 30 ms to spare.
    QTest::newRow("thread off the CPU longer than the reply could spare") << with(
        read, [](Facts &f) {
            // The reply was due at 20000 µs of a 50000 µs wait, leaving 30000 µs to spare. Time
            // off the CPU of 30000 µs is held, and 29999 µs, in the next row, is not.
            f.replyDueUs = 20000;
            f.runQueueUs = 30000;
        }) << true;
    QTest::newRow("thread off the CPU, not for all of it") << with(read, [](Facts &f) {
        f.replyDueUs = 20000;
        f.runQueueUs = 29999;
    }) << false;
    // When the run-queue time is unknown (zero here), the row expects not held.
    QTest::newRow("run queue not known")
        << with(read, [](Facts &f) { f.replyDueUs = 20000; }) << false;
    QTest::newRow("reply late by the script, thread off the CPU") << with(read, [](Facts &f) {
        // A reply due at 200000 µs lies past the 50000 µs wait, so even 60000 µs off the CPU does
        // not make it held.
        f.replyDueUs = 200000;
        f.runQueueUs = 60000;
    }) << false;
    // With no reply due, time off the CPU alone is not enough for held.
    QTest::newRow("muted unit, thread off the CPU")
        << with(read, [](Facts &f) { f.runQueueUs = 60000; }) << false;
}

void TestConnectionCheck::heldByWhatTheKernelKnew()
{
    QFETCH(KernelHoldWatch::Facts, facts);
    QFETCH(bool, held);
    // judge is called directly on the facts, with no port or unit involved.
    const KernelHoldWatch::Verdict verdict = KernelHoldWatch::judge(facts);
    QVERIFY2(verdict.held == held, qPrintable(verdict.why));
}

void TestConnectionCheck::checkNotHeldIsNotRepeated()
{
    // A unit that reads the command and stays silent fails the check once.
    f->unit->silence("?");
    QVERIFY(!f->connect());
    // A single "?" and a single box show a silent unit gets no second attempt.
    QCOMPARE(f->unit->count("?"), 1);
    QCOMPARE(f->boxes->seen().size(), 1);
}

void TestConnectionCheck::stepsRunAgainOnlyWhenHeld_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("done");
    // The zero shift's command stays inside the kernel once: run again, and
    // the second run goes through.
    QTest::newRow("command inside the kernel") << true << false << 2 << true;
    // The unit reads the command and stays silent: a fault, not run again.
    QTest::newRow("silent unit") << false << true << 1 << false;
    // The steps find something wrong without a failed read: not run again.
    QTest::newRow("no failed read") << false << false << 1 << false;
}

void TestConnectionCheck::stepsRunAgainOnlyWhenHeld()
{
    QFETCH(bool, held);
    QFETCH(bool, silent);
    QFETCH(int, runs);
    QFETCH(bool, done);
    QVERIFY(f->connect());
    // Clearing the log limits the counts below to what the steps send.
    f->unit->clear();
    if (held) {
        f->unit->link().setReading(false);
        QVERIFY(fillUnitSide(*f->unit));
        // QTest fails the row if this warning is not emitted, so the held row must both log it and
        // run again.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^a read was held in the kernel \\(.*the "
                                                "command had not reached the unit\\); running "
                                                "the steps afresh$"));
    }
    // Counts how many times runHeld runs the steps.
    int ran = 0;
    const bool result = WindowFixture::runHeld(f, [&] {
        ++ran;
        if (silent)
            f->unit->silence("ZS");
        WindowFixture::click(f->form->ButtonShiftON);
        // What the kernel held may pass on now.
        f->unit->link().setReading(true);
        // True only when the unit is ready, the status shows the shift on, and the row is held or
        // silent. In "no failed read" it returns false even after a good shift, standing for steps
        // that find a fault without a failed read.
        return f->form->DeviceReady && f->status() == StatusText::ShiftOn && (held || silent);
    });
    QCOMPARE(result, done);
    QCOMPARE(ran, runs);
    // Every row, including the held row that runs twice, expects the unit to count "ZS" once.
    QCOMPARE(f->unit->count("ZS"), 1);
}

// QTEST_MAIN gives the tests a QApplication, which the window fixture's widgets and message boxes
// need.
QTEST_MAIN(TestConnectionCheck)
#include "tst_connection_check.moc"
