// Starting, polling and stopping measurement against a scripted unit.
#include "comm_port_driver.h"
#include "spin_check.h"
#include "timer_wake.h"
#include "window_fixture.h"

#include <algorithm>

// QtTest runs each private slot as a test, and each slot ending in _data supplies rows for the
// test of the same name, so init and cleanup wrap every row, not just every function.
class TestMeasurement : public QObject
{
    Q_OBJECT
private slots:
    // Every row gets a new window and a scripted unit that is already connected.
    void init()
    {
        f = std::make_unique<WindowFixture>();
        QVERIFY(f->connect());
        // Clearing drops what the unit recorded during the connect, so the later exact comparisons
        // of commands() see only what the test itself caused.
        f->unit->clear();
    }
    // Destroying the fixture here means no window, port or unit script carries over into the next
    // row.
    void cleanup() { f.reset(); }

    void startReadsTheRateThenPolls_data();
    void startReadsTheRateThenPolls();
    void startFailsOnABadRateReply_data();
    void startFailsOnABadRateReply();
    void valuesAreShownAsReceived_data();
    void valuesAreShownAsReceived();
    void failedTickTearsDown_data();
    void failedTickTearsDown();
    void stopKeepsValuesAndForgetsPeakHold();
    void reconnectWithPeakHoldStillSetReadsPeaksAtOnce();
    void unplugWhileMeasuring();
    void tickWithoutAUnitOnlyStopsTheTimer();
    void stopDuringATickRunsAfterTheTick();
    void clickDuringTheStartRateReadIsDeferred();
    void clickDeferredBehindAFailedStartIsDropped();
    void commandDuringATickNeverInterleaves();
    void ticksKeepTheirCadence();

private:
    // Owned per row: built in init and released in cleanup.
    std::unique_ptr<WindowFixture> f;
};

// One row per supported rate, pairing the code that codeForIndex gives for index i with the text
// rateTexts holds at that same index. For example, the row for i = 0 expects the combo to land on
// index 0 showing rateTexts().at(0).
void TestMeasurement::startReadsTheRateThenPolls_data()
{
    QTest::addColumn<char>("code");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("rate");
    for (int i = 0; i < Kvt3Rates::RateCount; ++i) {
        const char code = *Kvt3Rates::codeForIndex(i);
        QTest::addRow("code %c", code) << code << i << Kvt3Rates::rateTexts().at(i);
    }
}

void TestMeasurement::startReadsTheRateThenPolls()
{
    QFETCH(char, code);
    QFETCH(int, index);
    QFETCH(QString, rate);
    // The window as the start left it, before the first tick.
    int shownIndex = -1;
    QString shownRate, status, caption;
    ShownControls controls;
    bool timerActive = false, wakeArmed = false;
    QVERIFY2(WindowFixture::runHeld(
                 f,
                 [&] {
                     // The reply begins with '?' rather than the 'F' used in
                     // startFailsOnABadRateReply, and the start is still expected to pick the rate
                     // from the code byte.
                     f->unit->answer("F?", {.bytes = QByteArray("?") + code + '\r'});
                     // Clearing the selection and typing free text means the index and text
                     // checked afterwards can only come from the rate reply.
                     f->form->ComboSPS->setCurrentIndex(-1);
                     f->form->ComboSPS->setEditText("typed");
                     WindowFixture::click(f->form->ButtonStart);
                     shownIndex = f->form->ComboSPS->currentIndex();
                     shownRate = f->form->ComboSPS->currentText();
                     status = f->status();
                     caption = f->form->ButtonStart->text();
                     controls = f->controls();
                     timerActive = f->form->Timer1->isActive();
                     wakeArmed = f->form->findChild<TimerWake *>()->isArmed();
                     // The run succeeds only once one M has gone out and the main field shows a
                     // value beginning with '+'.
                     return f->waitWhileReadyForCommands("M", 1) && f->waitWhileReady([&] {
                         return f->form->EditMain->text().startsWith('+');
                     });
                 }),
             f->checkReport().constData());
    QCOMPARE(shownIndex, index);
    QCOMPARE(shownRate, rate);
    QCOMPARE(status, StatusText::Measuring);
    QCOMPARE(caption, ControlText::Stop);
    QCOMPARE(controls, ControlSets::Measuring);
    QVERIFY(timerActive);
    // A 200 ms period on a precise timer; the gap check below and ticksKeepTheirCadence both
    // depend on this interval.
    QCOMPARE(f->form->Timer1->interval(), 200);
    QCOMPARE(f->form->Timer1->timerType(), Qt::PreciseTimer);
    QVERIFY(wakeArmed);
    // The rate read comes first and the first poll second; nothing else is sent in between.
    QCOMPARE(f->unit->commands().mid(0, 2), QList<QByteArray>({"F?", "M"}));
    // The first value comes a full period after the start, not at once.
    const QList<QDeadlineTimer> times = f->unit->commandTimes();
    // A gap of at least 195 ms, 5 ms short of the period, shows the first M waited for a tick and
    // was not sent straight after F?.
    const std::chrono::nanoseconds gap = PtyLink::timeBetween(times.at(0), times.at(1));
    QVERIFY2(gap >= std::chrono::milliseconds(195),
             qPrintable(QString::number(gap.count() / 1e6) + " ms"));
    QCOMPARE(f->status(), StatusText::Measuring);
}

// Each row is a rate reply the start must reject: codes outside the accepted set, a byte above
// 0x7F, a reply missing its leading byte, a correct-looking reply delayed 350 ms, and silence.
void TestMeasurement::startFailsOnABadRateReply_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::newRow("lower-case a") << Reply{.bytes = "Fa\r"};
    QTest::newRow("B") << Reply{.bytes = "FB\r"};
    QTest::newRow("byte above 0x7F") << Reply{.bytes = "F\xb5\r"};
    QTest::newRow("too short") << Reply{.bytes = "5\r"};
    QTest::newRow("too late") << Reply{.bytes = "F5\r", .delayMs = 350};
    QTest::newRow("no reply") << Reply::none();
}

void TestMeasurement::startFailsOnABadRateReply()
{
    QFETCH(Reply, reply);
    f->unit->script("F?", reply);
    // Index 3 and an active peak hold are set first, so the checks can show that a failed start
    // leaves the combo alone but clears peak hold.
    f->form->ComboSPS->setCurrentIndex(3);
    f->form->PeakHoldActive = true;

    WindowFixture::click(f->form->ButtonStart);
    QCOMPARE(f->status(), StatusText::RateReadError);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->DeviceReady);
    QVERIFY(!f->form->PeakHoldActive);
    // Unlike a failed tick, which drops CommPort, a failed start keeps the port open so the user
    // can try again.
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
    QCOMPARE(f->form->ComboSPS->currentIndex(), 3);
    QCOMPARE(f->form->ButtonStart->text(), ControlText::Start);
    QVERIFY(!f->form->Timer1->isActive());
    // A quarter second of silence shows no poll or retry follows the failure.
    QVERIFY(f->unit->receivesNothingFor(250));
    QCOMPARE(f->unit->commands(), QList<QByteArray>{"F?"});
}

// Each row pairs raw reply bytes with the exact text the main field must show; only the terminator
// is removed.
void TestMeasurement::valuesAreShownAsReceived_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("-0003.25\r") << "-0003.25";
    QTest::newRow("not a number") << QByteArray("OVER    \r") << "OVER    ";
    // The literal is split after \0 because "\02" would be read as one octal escape. The explicit
    // length 9 keeps the zero byte: "+00" is 3 bytes, the zero 1, "2.34\r" 5, and only the part
    // before the zero may appear.
    QTest::newRow("zero byte cuts it") << QByteArray("+00\0"
                                                     "2.34\r",
                                                     9)
                                       << "+00";
    // The split stops the '1' from being read as part of the \xc4 hex escape. The three high bytes
    // must come out as the three half-width characters in the expected text.
    QTest::newRow("Shift_JIS bytes") << QByteArray("\xc3\xbd\xc4"
                                                   "12345\r")
                                     << "ﾃｽﾄ12345";
    // A line feed ends the value just as a carriage return does.
    QTest::newRow("another terminator") << QByteArray("+0012.34\n") << "+0012.34";
}

void TestMeasurement::valuesAreShownAsReceived()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        f->unit->answer("M", {.bytes = reply});
                                        WindowFixture::click(f->form->ButtonStart);
                                        // Waiting for the second M means the tick that handled the
                                        // first reply has finished, so the field holds that reply.
                                        return f->waitWhileReadyForCommands("M", 2);
                                    }),
             f->checkReport().constData());
    QCOMPARE(f->form->EditMain->text(), shown);
    QCOMPARE(f->status(), StatusText::Measuring);
    // Text that is not a number is shown without failing the measurement.
    QVERIFY(f->form->DeviceReady);
}

// The tick list shows the order within one tick, M then PP then PM, and that a failure ends the
// tick at the failing command.
void TestMeasurement::failedTickTearsDown_data()
{
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QList<QByteArray>>("tick");
    QTest::newRow("value") << QByteArray("M") << StatusText::ValueError << "EditMain"
                           << QList<QByteArray>{"M"};
    QTest::newRow("peak maximum") << QByteArray("PP") << StatusText::PeakMaxError << "EditMax"
                                  << QList<QByteArray>{"M", "PP"};
    QTest::newRow("peak minimum") << QByteArray("PM") << StatusText::PeakMinError << "EditMin"
                                  << QList<QByteArray>{"M", "PP", "PM"};
}

void TestMeasurement::failedTickTearsDown()
{
    QFETCH(QByteArray, failing);
    QFETCH(QString, status);
    QFETCH(QString, field);
    QFETCH(QList<QByteArray>, tick);

    // The measuring up to the failure is not the point; the failure is, and
    // it stays as strict as it is.
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        // Peak hold on makes every tick send PP and PM after M, so
                                        // each row's failing command is reachable.
                                        WindowFixture::click(f->form->ButtonPeakHoldON);
                                        WindowFixture::click(f->form->ButtonStart);
                                        // The run ends once a PM has gone out and the minimum
                                        // field no longer begins with '-'.
                                        return f->waitWhileReadyForCommands("PM", 1)
                                            && f->waitWhileReady([&] {
                                                   return !f->form->EditMin->text().startsWith('-');
                                               });
                                    }),
             f->checkReport().constData());
    // The reads before the failing one in the same tick answer with values
    // of their own, which the fields must show although the tick failed.
    struct Earlier
    {
        QByteArray command;
        QLineEdit *field;
        QByteArray value;
    };
    // Values for the commands before the failing one; the 'H' on the PP value matches the prefix
    // the peak maximum carries elsewhere in these tests.
    const QList<Earlier> before{{"M", f->form->EditMain, "+7654321"},
                                {"PP", f->form->EditMax, "H7654321"}};
    // Only the commands before the failing one are answered: for "peak minimum" (three commands) i
    // takes 0 and 1, answering M and PP; for "value" the loop does not run.
    for (qsizetype i = 0; i + 1 < tick.size(); ++i)
        f->unit->answerNext(before[i].command, {.bytes = before[i].value + '\r'});
    f->unit->answerNext(failing, {.bytes = "NG\r"});
    // Clearing the history here leaves commands() holding only the tick that fails.
    f->unit->clear();

    QVERIFY(QTest::qWaitFor([&] { return !f->form->DeviceReady; }, WindowFixture::CeilingMs));
    QCOMPARE(f->unit->commands(), tick);
    QCOMPARE(f->status(), status);
    // The failing command's field is looked up by its object name and must be blanked.
    QCOMPARE(f->form->findChild<QLineEdit *>(field)->text(), ControlText::Blank);
    for (qsizetype i = 0; i + 1 < tick.size(); ++i)
        QCOMPARE(before[i].field->text(), QString::fromLatin1(before[i].value));
    // A failed tick closes the port, unlike a failed start, which keeps it.
    QVERIFY(!f->form->CommPort);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->Timer1->isActive());
    // Peak hold survives the teardown and the caption still reads Stop, but the button is
    // disabled. reconnectWithPeakHoldStillSetReadsPeaksAtOnce relies on that kept flag.
    QVERIFY(f->form->PeakHoldActive);
    QCOMPARE(f->form->ButtonStart->text(), ControlText::Stop);
    QVERIFY(!f->form->ButtonStart->isEnabled());
    QVERIFY(f->unit->receivesNothingFor(250));
    QCOMPARE(f->unit->commands(), tick);
}

void TestMeasurement::stopKeepsValuesAndForgetsPeakHold()
{
    // The window as the stop left it, and the peaks it showed then.
    QString status, caption, max, min;
    ShownControls controls;
    bool peakHold = true, timerActive = true, wakeDisarmed = false;
    QVERIFY2(WindowFixture::runHeld(
                 f,
                 [&] {
                     WindowFixture::click(f->form->ButtonPeakHoldON);
                     WindowFixture::click(f->form->ButtonStart);
                     // Continue only once a minimum value with the 'L' prefix has been shown.
                     if (!f->waitWhileReadyForCommands("PM", 1) || !f->waitWhileReady([&] {
                             return f->form->EditMin->text().startsWith('L');
                         }))
                         return false;
                     // A second click on the start button stops the measurement.
                     WindowFixture::click(f->form->ButtonStart);
                     status = f->status();
                     caption = f->form->ButtonStart->text();
                     controls = f->controls();
                     peakHold = f->form->PeakHoldActive;
                     timerActive = f->form->Timer1->isActive();
                     // The wake is polled until disarmed, with the fixture's ceiling as the limit,
                     // rather than read once.
                     wakeDisarmed = QTest::qWaitFor(
                         [&] { return !f->form->findChild<TimerWake *>()->isArmed(); },
                         WindowFixture::CeilingMs);
                     max = f->form->EditMax->text();
                     min = f->form->EditMin->text();
                     // After clearing, a restart followed by three M commands gives ticks enough
                     // time to send PP or PM if peak hold were still on.
                     f->unit->clear();
                     WindowFixture::click(f->form->ButtonStart);
                     return f->waitWhileReadyForCommands("M", 3);
                 }),
             f->checkReport().constData());
    QCOMPARE(status, StatusText::Stopped);
    QCOMPARE(caption, ControlText::Start);
    QCOMPARE(controls, ControlSets::Connected);
    QVERIFY(!peakHold);
    QVERIFY(!timerActive);
    QVERIFY(wakeDisarmed);
    QVERIFY(max.startsWith('H'));

    // The restart polled M only, and the peaks shown at the stop were left on screen.
    QCOMPARE(f->unit->count("PP") + f->unit->count("PM"), 0);
    QCOMPARE(f->form->EditMax->text(), max);
    QCOMPARE(f->form->EditMin->text(), min);
    // The unit was never told to stop holding.
    QCOMPARE(f->unit->count("PH"), 0);
}

void TestMeasurement::reconnectWithPeakHoldStillSetReadsPeaksAtOnce()
{
    bool tornDown = false, peakHoldKept = false, checked = false;
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        WindowFixture::click(f->form->ButtonPeakHoldON);
                                        WindowFixture::click(f->form->ButtonStart);
                                        // Only the next M reply fails, which tears the measurement
                                        // down while peak hold is set.
                                        f->unit->answerNext("M", {.bytes = "NG\r"});
                                        tornDown
                                            = QTest::qWaitFor([&] { return !f->form->DeviceReady; },
                                                              WindowFixture::CeilingMs);
                                        peakHoldKept = f->form->PeakHoldActive;
                                        // Connecting again is needed because the failed tick
                                        // closed the port.
                                        checked = f->connect();
                                        f->unit->clear();
                                        WindowFixture::click(f->form->ButtonStart);
                                        // Any false step fails the held run at once; the same
                                        // flags are checked again outside it.
                                        return tornDown && peakHoldKept && checked
                                            && f->waitWhileReadyForCommands("PM", 1);
                                    }),
             f->checkReport().constData());
    QVERIFY(tornDown);
    QVERIFY(peakHoldKept);
    QVERIFY(checked);
    // With the flag kept, the first tick after the restart reads both peaks straight after M.
    QCOMPARE(f->unit->commands().mid(0, 4), QList<QByteArray>({"F?", "M", "PP", "PM"}));
    // The restart does not send PS again, even though the unit went through a teardown.
    QCOMPARE(f->unit->count("PS"), 0);
}

void TestMeasurement::unplugWhileMeasuring()
{
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        WindowFixture::click(f->form->ButtonStart);
                                        return f->waitWhileReadyForCommands("M", 1);
                                    }),
             f->checkReport().constData());
    // From here on, an M is answered by the unit disappearing instead of by a value.
    f->unit->answer("M", Reply::unplug());
    QVERIFY(QTest::qWaitFor([&] { return !f->form->DeviceReady; }, WindowFixture::CeilingMs));
    QCOMPARE(f->status(), StatusText::ValueError);
    QCOMPARE(f->form->EditMain->text(), ControlText::Blank);
    QVERIFY(!f->form->CommPort);
    QCOMPARE(f->controls(), ControlSets::Idle);

    // Nothing keeps the program busy once the device is gone.
    const qint64 before = processCpuTimeUs();
    waitMs(400);
    QVERIFY2(processCpuTimeUs() - before < 200'000, "the window spins after the unplug");

    // After replugging, a normal connect and start must work again.
    QVERIFY(f->replugUnit());
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        if (!f->connect())
                                            return false;
                                        WindowFixture::click(f->form->ButtonStart);
                                        return f->waitWhileReadyForCommands("M", 1);
                                    }),
             f->checkReport().constData());
}

void TestMeasurement::tickWithoutAUnitOnlyStopsTheTimer()
{
    // The timer is started directly with the device marked not ready, so the next tick must find
    // no usable unit.
    f->form->Timer1->start(200);
    f->form->DeviceReady = false;
    QVERIFY(
        QTest::qWaitFor([&] { return !f->form->Timer1->isActive(); }, WindowFixture::CeilingMs));
    QVERIFY(f->unit->received().isEmpty());
    // The tick stops the timer and nothing else: nothing is sent and the port object stays.
    QVERIFY(f->form->CommPort);
}

void TestMeasurement::stopDuringATickRunsAfterTheTick()
{
    bool stoppedDuringTheTick = true;
    QVERIFY2(WindowFixture::runHeld(
                 f,
                 [&] {
                     WindowFixture::click(f->form->ButtonPeakHoldON);
                     // The unit answers the peak maximum only once the stop has
                     // been clicked inside the wait for it; the stop waits for the
                     // tick.
                     f->unit->answerNext("PP", {.bytes = "H0000001\r", .held = true});
                     f->unit->answer("PM", {.bytes = "L0000001\r"});
                     stoppedDuringTheTick = true;
                     f->whenUnitSees("PP", [&] {
                         WindowFixture::click(f->form->ButtonStart);
                         // Read right after the stop click; it must not say Stopped yet, because
                         // the stop is queued behind the running tick.
                         stoppedDuringTheTick = f->status() == StatusText::Stopped;
                         f->unit->release();
                     });
                     WindowFixture::click(f->form->ButtonStart);
                     // Clearing drops the F? from the start, so the exact list below begins at the
                     // first M.
                     f->unit->clear();
                     // Succeeds only after the tick has finished, shown the minimum and only then
                     // applied the stop.
                     return f->waitWhileReadyForCommands("PM", 1) && f->waitWhileReady([&] {
                         return f->form->EditMin->text() == "L0000001";
                     }) && f->waitWhileReady([&] { return f->status() == StatusText::Stopped; });
                 }),
             f->checkReport().constData());
    QVERIFY(!stoppedDuringTheTick);
    QCOMPARE(f->unit->commands(), QList<QByteArray>({"M", "PP", "PM"}));
    QCOMPARE(f->form->EditMax->text(), QString("H0000001"));
    QCOMPARE(f->controls(), ControlSets::Connected);
    QVERIFY(!f->form->Timer1->isActive());
    QVERIFY(f->unit->receivesNothingFor(250));
    // Exactly one tick's commands; no tick followed the stop.
    QCOMPARE(f->unit->commands().size(), 3);
}

void TestMeasurement::clickDuringTheStartRateReadIsDeferred()
{
    bool zsWhileHeld = false;
    QVERIFY2(WindowFixture::runHeld(
                 f,
                 [&] {
                     // The rate reply waits until the click has been made
                     // inside its wait.
                     f->unit->answerNext("F?", {.bytes = "F5\r", .held = true});
                     zsWhileHeld = false;
                     // Records whether ZS ever reached the unit while the rate reply was still
                     // held.
                     connect(f->unit.get(), &ScriptedUnit::commandSeen, f->form.get(),
                             [&](const QByteArray &command) {
                                 zsWhileHeld |= command == "ZS" && f->unit->isHolding();
                             });
                     f->whenUnitSees("F?", [&] {
                         WindowFixture::click(f->form->ButtonShiftON);
                         f->unit->release();
                     });
                     WindowFixture::click(f->form->ButtonStart);
                     return f->waitWhileReady([&] { return f->unit->count("ZS") == 1; })
                         && f->waitWhileReady([&] { return f->status() == StatusText::ShiftOn; });
                 }),
             f->checkReport().constData());
    QCOMPARE(f->unit->commands().mid(0, 2), QList<QByteArray>({"F?", "ZS"}));
    // The command went out only after the rate reply was in.
    QVERIFY(!zsWhileHeld);
    const QByteArray line = f->unit->received();
    // The raw bytes show two whole carriage-return-terminated commands in order, with nothing
    // between them.
    QVERIFY(line.startsWith("F?\rZS\r"));
    // The code '5' from the held reply selected index 5.
    QCOMPARE(f->form->ComboSPS->currentIndex(), 5);
    QCOMPARE(f->controls(), ControlSets::Measuring);
    QVERIFY(f->form->Timer1->isActive());
}

void TestMeasurement::clickDeferredBehindAFailedStartIsDropped()
{
    // The click waits for the start's rate read; that read fails, the idle
    // set disables the button, and the click that waited is not run.
    f->unit->silence("F?");
    bool enabledWhenClicked = false;
    f->whenUnitSees("F?", [&] {
        // The button is still enabled at the click, so the click is accepted and deferred rather
        // than ignored.
        enabledWhenClicked = f->form->ButtonShiftON->isEnabled();
        WindowFixture::click(f->form->ButtonShiftON);
    });
    WindowFixture::click(f->form->ButtonStart);
    QVERIFY(QTest::qWaitFor([&] { return f->status() == StatusText::RateReadError; },
                            WindowFixture::CeilingMs));
    QVERIFY(enabledWhenClicked);
    QVERIFY(f->unit->receivesNothingFor(250));
    // The deferred ZS never goes out once the failed start has disabled the controls.
    QCOMPARE(f->unit->commands(), QList<QByteArray>({"F?"}));
    QCOMPARE(f->controls(), ControlSets::Idle);
}

void TestMeasurement::commandDuringATickNeverInterleaves()
{
    bool psWhileHeld = false;
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        // The first tick's reply waits until the click has been
                                        // made inside the wait for it.
                                        f->unit->answer("M", {.bytes = "+0000042\r"});
                                        f->unit->answerNext("M",
                                                            {.bytes = "+0000042\r", .held = true});
                                        psWhileHeld = false;
                                        connect(f->unit.get(), &ScriptedUnit::commandSeen,
                                                f->form.get(), [&](const QByteArray &command) {
                                                    psWhileHeld
                                                        |= command == "PS" && f->unit->isHolding();
                                                });
                                        // The peak-hold click lands while the first M waits for
                                        // its reply; releasing then lets that reply through.
                                        f->whenUnitSees("M", [&] {
                                            WindowFixture::click(f->form->ButtonPeakHoldON);
                                            f->unit->release();
                                        });
                                        WindowFixture::click(f->form->ButtonStart);
                                        // Clearing drops the F?, so the list below starts at the
                                        // first tick's M.
                                        f->unit->clear();
                                        return f->waitWhileReadyForCommands("PM", 1);
                                    }),
             f->checkReport().constData());
    // The click waited for the tick: M's reply was taken by M, the command
    // then went out on its own, and the next tick already read the peaks.
    QVERIFY(!psWhileHeld);
    // PS goes out between two ticks, and the tick after it already reads both peaks.
    QCOMPARE(f->unit->commands().mid(0, 5), QList<QByteArray>({"M", "PS", "M", "PP", "PM"}));
    QCOMPARE(f->form->EditMain->text(), QString("+0000042"));
    QVERIFY(f->form->PeakHoldActive);
    QVERIFY(f->form->DeviceReady);
}

void TestMeasurement::ticksKeepTheirCadence()
{
    // Slow replies must not stretch the period: ticks go start to start. The
    // reply takes 20 ms, far inside its 50 ms; a period counted from the end
    // of a tick would be at least 220 ms.
    QVERIFY2(WindowFixture::runHeld(
                 f,
                 [&] {
                     // Every M reply is delayed 20 ms.
                     f->unit->answer("M", {.bytes = "+0000001\r", .delayMs = 20});
                     WindowFixture::click(f->form->ButtonStart);
                     f->unit->clear();
                     // Ten M commands give at least nine gaps to compare.
                     return f->waitWhileReady([&] { return f->unit->count("M") >= 10; });
                 }),
             f->checkReport().constData());
    const QList<QDeadlineTimer> t = f->unit->commandTimes();
    QList<double> gapsMs;
    for (qsizetype i = 1; i < t.size(); ++i)
        gapsMs << PtyLink::timeBetween(t.at(i - 1), t.at(i)).count() / 1e6;
    // The median, so that one tick woken late on a busy machine does not count.
    std::sort(gapsMs.begin(), gapsMs.end());
    // Index size/2 of the sorted gaps is the middle one; with nine gaps it is index 4.
    const double medianMs = gapsMs.at(gapsMs.size() / 2);
    // Within 10 ms either side of the 200 ms period.
    QVERIFY2(medianMs > 190 && medianMs < 210, qPrintable(QString::number(medianMs)));
}

// QTEST_MAIN provides main, and the .moc include is needed because this Q_OBJECT class is declared
// in a .cpp file.
QTEST_MAIN(TestMeasurement)
#include "tst_measurement.moc"
