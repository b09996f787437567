// Zero shift, peak hold and the measurement-rate buttons against a scripted unit.
#include "comm_port_driver.h"
#include "timer_wake.h"
#include "window_fixture.h"

class TestUnitCommands : public QObject
{
    Q_OBJECT
private slots:
    // Each slot starts on a fresh fixture whose check has already passed, so the window is
    // connected and ready; a failed check reports the status, the boxes and what the unit heard.
    void init()
    {
        f = std::make_unique<WindowFixture>();
        QVERIFY2(f->connect(), f->checkReport().constData());
        // Drops what the unit heard during the check, so commands() and count() in a test see only
        // that test's own traffic.
        f->unit->clear();
    }
    void cleanup() { f.reset(); }

    void singleCommands_data();
    void singleCommands();
    void failedSingleCommands_data();
    void failedSingleCommands();
    void peakHoldWhileMeasuring();
    void peakResetClearsUntilTheNextTick();
    void twoCommandsInARowKeepTheTimerOff();

    void readSetting();
    void writeSetting_data();
    void writeSetting();
    void writeRefusedWithoutASelection();
    void rateButtonFailure_data();
    void rateButtonFailure();
    void quitDuringARateReadRunsTheFailurePathFirst();

private:
    // Lets data rows name buttons as strings by looking them up by object name; a name that
    // matches no button gives null.
    QPushButton *button(const QString &name) { return f->form->findChild<QPushButton *>(name); }
    std::unique_ptr<WindowFixture> f;
};

// Each of the five buttons gets two rows, one stopped and one measuring, ten rows in all, tagged
// by command as in "PR measuring".
void TestUnitCommands::singleCommands_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("measuring");
    QTest::addColumn<bool>("peakHoldAfter");
    QTest::addColumn<bool>("peaksCleared");

    struct Row
    {
        const char *button;
        const char *command;
        QString status;
        bool peakHold;
        bool cleared;
    };
    // peakHold is PeakHoldActive after the command, and cleared says whether EditMax and EditMin
    // go blank. Only PH turns peak hold off, and only PR clears the fields.
    const Row rows[] = {
        {"ButtonShiftON", "ZS", StatusText::ShiftOn, true, false},
        {"ButtonShiftOFF", "ZR", StatusText::ShiftOff, true, false},
        {"ButtonPeakHoldReset", "PR", StatusText::PeakHoldReset, true, true},
        {"ButtonPeakHoldON", "PS", StatusText::PeakHoldStarted, true, false},
        {"ButtonPeakHoldOFF", "PH", StatusText::PeakHoldStopped, false, false},
    };
    for (const Row &row : rows)
        for (bool measuring : {false, true})
            QTest::addRow("%s %s", row.command, measuring ? "measuring" : "stopped")
                << QString(row.button) << QByteArray(row.command) << row.status << measuring
                << row.peakHold << row.cleared;
}

// The setup sits inside runHeld's steps because a read held in the kernel reruns them on a new
// fixture, and the flag, the fields and the connection must be set again on that one.
void TestUnitCommands::singleCommands()
{
    QFETCH(QString, buttonName);
    QFETCH(QByteArray, command);
    QFETCH(QString, status);
    QFETCH(bool, measuring);
    QFETCH(bool, peakHoldAfter);
    QFETCH(bool, peaksCleared);

    // Starts true so that a command the unit never sees fails the check on the timer below instead
    // of passing it.
    bool timerOnDuringCommand = true;
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        if (measuring)
                                            WindowFixture::click(f->form->ButtonStart);
                                        // as after an earlier start of peak hold
                                        f->form->PeakHoldActive = true;
                                        f->form->EditMax->setText("H");
                                        f->form->EditMin->setText("L");
                                        f->unit->clear();
                                        timerOnDuringCommand = true;
                                        // The receiver is the form, so the connection dies with a
                                        // discarded fixture. Timer1 is sampled at the moment the
                                        // unit sees the command, which shows the window stopped
                                        // the tick timer for the exchange.
                                        connect(f->unit.get(), &ScriptedUnit::commandSeen,
                                                f->form.get(), [&](const QByteArray &c) {
                                                    if (c == command)
                                                        timerOnDuringCommand
                                                            = f->form->Timer1->isActive();
                                                });
                                        WindowFixture::click(button(buttonName));
                                        // The steps count as done only if the window is still
                                        // ready after the click.
                                        return f->form->DeviceReady;
                                    }),
             f->checkReport().constData());
    // value(0) gives an empty array when nothing was sent, so the comparison fails rather than
    // indexing out of range. Since the unit was cleared after the start click, the command must be
    // the first thing sent.
    QCOMPARE(f->unit->commands().value(0), command);
    QVERIFY(!timerOnDuringCommand);
    QCOMPARE(f->status(), status);
    QCOMPARE(f->form->PeakHoldActive, peakHoldAfter);
    // Fields that are not cleared keep the H and L set before the click.
    QCOMPARE(f->form->EditMax->text(), peaksCleared ? ControlText::Blank : QStringLiteral("H"));
    QCOMPARE(f->form->EditMin->text(), peaksCleared ? ControlText::Blank : QStringLiteral("L"));
    QCOMPARE(f->form->Timer1->isActive(), measuring);
    if (measuring) // the timer started again, and its wake with it
        QVERIFY(f->form->findChild<TimerWake *>()->isArmed());
    QCOMPARE(f->controls(), measuring ? ControlSets::Measuring : ControlSets::Connected);
    QVERIFY(f->form->DeviceReady);
    // Only when stopped can silence be required, since a measuring window keeps sending ticks.
    if (!measuring) {
        QVERIFY(f->unit->receivesNothingFor(250));
        QCOMPARE(f->unit->commands().size(), 1);
    }
}

// Each button fails in a different way: no reply, NG, lower-case ok, a correct reply 250 ms late,
// or NG again. Measuring and stopped rows alternate.
void TestUnitCommands::failedSingleCommands_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("status");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("measuring");
    QTest::newRow("ZS measuring, no reply")
        << "ButtonShiftON" << QByteArray("ZS") << StatusText::ShiftOnError << Reply::none() << true;
    QTest::newRow("ZR stopped, NG") << "ButtonShiftOFF" << QByteArray("ZR")
                                    << StatusText::ShiftOffError << Reply{.bytes = "NG\r"} << false;
    QTest::newRow("PR measuring, ok")
        << "ButtonPeakHoldReset" << QByteArray("PR") << StatusText::PeakHoldError
        << Reply{.bytes = "ok\r"} << true;
    QTest::newRow("PS stopped, late")
        << "ButtonPeakHoldON" << QByteArray("PS") << StatusText::PeakHoldError
        << Reply{.bytes = "OK\r", .delayMs = 250} << false;
    QTest::newRow("PH measuring, NG")
        << "ButtonPeakHoldOFF" << QByteArray("PH") << StatusText::PeakHoldError
        << Reply{.bytes = "NG\r"} << true;
}

void TestUnitCommands::failedSingleCommands()
{
    QFETCH(QString, buttonName);
    QFETCH(QByteArray, command);
    QFETCH(QString, status);
    QFETCH(Reply, reply);
    QFETCH(bool, measuring);
    // The measuring before the command is not the point; the command's
    // failure is, and it stays as strict as it is.
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        // The script is set inside the steps because a rerun
                                        // fixture has none of the old fixture's scripts.
                                        f->unit->script(command, reply);
                                        if (!measuring)
                                            return true;
                                        WindowFixture::click(f->form->ButtonStart);
                                        // The first shown value starting with '+' proves ticks are
                                        // arriving. waitWhileReady gives up at once if the window
                                        // stops being ready.
                                        return f->waitWhileReady([&] {
                                            return f->form->EditMain->text().startsWith('+');
                                        });
                                    }),
             f->checkReport().constData());
    // These are set after runHeld so they apply to the fixture that finally ran. Setting
    // PeakHoldActive lets the test see the failure clear it.
    f->form->PeakHoldActive = true;
    // The caption and the shown value are kept so the test can check that the failure leaves both
    // as they were.
    const QString caption = f->form->ButtonStart->text();
    const QString value = f->form->EditMain->text();

    WindowFixture::click(button(buttonName));
    QCOMPARE(f->status(), status);
    // A failed command leaves the window idle and not ready, but the port stays open.
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->DeviceReady);
    QVERIFY(!f->form->PeakHoldActive);
    QVERIFY(!f->form->Timer1->isActive());
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
    QCOMPARE(f->form->ButtonStart->text(), caption);
    QCOMPARE(f->form->EditMain->text(), value);
    // After the failure the window sends nothing more, not even a tick, within 250 ms.
    f->unit->clear();
    QVERIFY(f->unit->receivesNothingFor(250));
    QVERIFY(f->unit->commands().isEmpty());
}

void TestUnitCommands::peakHoldWhileMeasuring()
{
    // -1 means the steps never got as far as counting.
    int peakReadsBefore = -1;
    QVERIFY2(
        WindowFixture::runHeld(
            f,
            [&] {
                WindowFixture::click(f->form->ButtonStart);
                if (!f->waitWhileReady([&] { return f->unit->count("M") >= 1; }))
                    return false;
                // No PP may have been sent before peak hold was turned on.
                peakReadsBefore = f->unit->count("PP");
                WindowFixture::click(f->form->ButtonPeakHoldON);
                // A minimum starting with 'L' marks the first peak reading shown after PS.
                if (!f->waitWhileReady([&] { return f->form->EditMin->text().startsWith('L'); }))
                    return false;
                // The fields follow the unit tick by tick.
                const QString max = f->form->EditMax->text();
                return f->waitWhileReady([&] { return f->form->EditMax->text() != max; });
            }),
        f->checkReport().constData());
    QCOMPARE(peakReadsBefore, 0);
    QVERIFY(f->form->EditMax->text().startsWith('H'));
    const int index = int(f->unit->commands().indexOf("PS"));
    // Right after PS, the next tick reads the value and then both peaks, in the order M, PP, PM.
    QCOMPARE(f->unit->commands().mid(index, 4), QList<QByteArray>({"PS", "M", "PP", "PM"}));
}

void TestUnitCommands::peakResetClearsUntilTheNextTick()
{
    QString maxAfterReset, minAfterReset;
    QVERIFY2(
        WindowFixture::runHeld(
            f,
            [&] {
                // Peak hold is turned on before measuring, so every tick reads the peaks.
                WindowFixture::click(f->form->ButtonPeakHoldON);
                WindowFixture::click(f->form->ButtonStart);
                if (!f->waitWhileReady([&] { return f->form->EditMin->text().startsWith('L'); }))
                    return false;
                // The reset blanks both fields at once. The values are captured before any later
                // tick can refill them.
                WindowFixture::click(f->form->ButtonPeakHoldReset);
                maxAfterReset = f->form->EditMax->text();
                minAfterReset = f->form->EditMin->text();
                // The next tick fills the fields again.
                return f->waitWhileReady([&] { return f->form->EditMin->text().startsWith('L'); });
            }),
        f->checkReport().constData());
    QCOMPARE(maxAfterReset, ControlText::Blank);
    QCOMPARE(minAfterReset, ControlText::Blank);
    QVERIFY(f->form->EditMax->text().startsWith('H'));
}

// Two commands in a row while stopped: the first must not start the timer on its way out, so only
// ZS and PS reach the unit.
void TestUnitCommands::twoCommandsInARowKeepTheTimerOff()
{
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        WindowFixture::click(f->form->ButtonShiftON);
                                        WindowFixture::click(f->form->ButtonPeakHoldON);
                                        return f->form->DeviceReady;
                                    }),
             f->checkReport().constData());
    QVERIFY(!f->form->Timer1->isActive());
    QVERIFY(f->unit->receivesNothingFor(300));
    QCOMPARE(f->unit->commands(), QList<QByteArray>({"ZS", "PS"}));
}

void TestUnitCommands::readSetting()
{
    ShownControls setDuringWait;
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        // The 20 ms delay keeps the window waiting long enough for
                                        // the controls to be sampled during the exchange.
                                        f->unit->answer("F?", {.bytes = "F7\r", .delayMs = 20});
                                        connect(f->unit.get(), &ScriptedUnit::commandSeen,
                                                f->form.get(), [&](const QByteArray &) {
                                                    // This records the controls while the window waits
                                                    // for a reply; they must read as Busy.
                                                    setDuringWait = f->controls();
                                                });
                                        WindowFixture::click(f->form->ButtonReadSetting);
                                        return f->form->DeviceReady;
                                    }),
             f->checkReport().constData());
    QCOMPARE(setDuringWait, ControlSets::Busy);
    // The reply F7 must select entry 7 of the rate texts.
    QCOMPARE(f->form->ComboSPS->currentText(), Kvt3Rates::rateTexts().at(7));
    QCOMPARE(f->status(), StatusText::RateRead);
    QCOMPARE(f->controls(), ControlSets::Connected);
}

// There is one row per rate index. The expected bytes are F, the code for that index, and a
// carriage return.
void TestUnitCommands::writeSetting_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("wire");
    for (int i = 0; i < Kvt3Rates::RateCount; ++i)
        QTest::addRow("index %d", i) << i << QByteArray("F") + *Kvt3Rates::codeForIndex(i) + '\r';
}

void TestUnitCommands::writeSetting()
{
    QFETCH(int, index);
    QFETCH(QByteArray, wire);
    ShownControls setDuringWait;
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        f->form->ComboSPS->setCurrentIndex(index);
                                        connect(f->unit.get(), &ScriptedUnit::commandSeen,
                                                f->form.get(), [&](const QByteArray &) {
                                                    setDuringWait = f->controls();
                                                });
                                        WindowFixture::click(f->form->ButtonWriteSetting);
                                        return f->form->DeviceReady;
                                    }),
             f->checkReport().constData());
    // received() holds the raw bytes, so this proves exactly one command went out, terminator
    // included.
    QCOMPARE(f->unit->received(), wire);
    QCOMPARE(setDuringWait, ControlSets::Busy);
    QCOMPARE(f->status(), StatusText::RateWritten);
    QCOMPARE(f->controls(), ControlSets::Connected);
}

// Typing into the editable combo leaves no entry selected, index -1. The write is then refused
// without any exchange: the status says so, the window stays connected and ready, and the unit
// hears nothing.
void TestUnitCommands::writeRefusedWithoutASelection()
{
    QLineEdit *line = f->form->ComboSPS->lineEdit();
    line->selectAll();
    QTest::keyClicks(line, "960");
    QCOMPARE(f->form->ComboSPS->currentIndex(), -1);
    WindowFixture::click(f->form->ButtonWriteSetting);
    QCOMPARE(f->status(), StatusText::RateNotSelected);
    QCOMPARE(f->controls(), ControlSets::Connected);
    QVERIFY(f->form->DeviceReady);
    QVERIFY(f->form->CommPort->Connected());
    QVERIFY(f->unit->receivesNothingFor(60));
    QVERIFY(f->unit->received().isEmpty());
}

// A failed read or write from the rate buttons: the window goes idle with the
// port still open and the selection as it was.
void TestUnitCommands::rateButtonFailure_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("index"); // selected before the click
    QTest::addColumn<QString>("status");
    // The read row returns a lower-case letter after F. The write rows cover NG, silence and a
    // reply of one letter.
    QTest::newRow("read, lower-case a") << "ButtonReadSetting" << QByteArray("F?")
                                        << Reply{.bytes = "Fa\r"} << 4 << StatusText::RateReadError;
    QTest::newRow("write, NG") << "ButtonWriteSetting" << QByteArray("F5") << Reply{.bytes = "NG\r"}
                               << 5 << StatusText::RateWriteError;
    QTest::newRow("write, no reply") << "ButtonWriteSetting" << QByteArray("F5") << Reply::none()
                                     << 5 << StatusText::RateWriteError;
    QTest::newRow("write, short") << "ButtonWriteSetting" << QByteArray("F5")
                                  << Reply{.bytes = "O\r"} << 5 << StatusText::RateWriteError;
}

void TestUnitCommands::rateButtonFailure()
{
    QFETCH(QString, buttonName);
    QFETCH(QByteArray, command);
    QFETCH(Reply, reply);
    QFETCH(int, index);
    QFETCH(QString, status);
    // This runs outside runHeld, so the script goes straight onto the fixture init() left.
    f->unit->script(command, reply);
    f->form->ComboSPS->setCurrentIndex(index);
    f->form->PeakHoldActive = true;
    WindowFixture::click(button(buttonName));
    // Exactly one command was sent, with no retry and nothing after it.
    QCOMPARE(f->unit->commands(), QList<QByteArray>{command});
    QCOMPARE(f->status(), status);
    // A failed read leaves the selection untouched.
    QCOMPARE(f->form->ComboSPS->currentIndex(), index);
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(!f->form->DeviceReady);
    QVERIFY(!f->form->PeakHoldActive);
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
}

void TestUnitCommands::quitDuringARateReadRunsTheFailurePathFirst()
{
    // The unit never answers F?, so the window stays in its wait.
    f->unit->silence("F?");
    ShownControls setDuringWait;
    bool quitUsable = false;
    // Records, at the moment the unit sees the command, which controls are shown and whether Quit
    // can still be clicked.
    connect(f->unit.get(), &ScriptedUnit::commandSeen, f->form.get(), [&](const QByteArray &) {
        setDuringWait = f->controls();
        quitUsable = f->form->QuitBtn->isEnabled();
    });
    // The Quit click arrives during the unopened wait through a zero-delay timer.
    f->clickWhenUnitSees("F?", f->form->QuitBtn);
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(setDuringWait, ControlSets::Busy);
    QVERIFY(quitUsable);
    // The read's failure status is shown and quitRequested fired exactly once, as counted by the
    // fixture's signal spy.
    QCOMPARE(f->status(), StatusText::RateReadError);
    QCOMPARE(f->quit.count(), 1);
}

// Creates the application object and runs every slot of the class in order.
QTEST_MAIN(TestUnitCommands)
#include "tst_unit_commands.moc"
