// Zero shift, peak hold and the measurement-rate buttons against a scripted unit.
#include "comm_port_driver.h"
#include "fonts.h"
#include "window_fixture.h"

class TestUnitCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void init()
    {
        f = std::make_unique<WindowFixture>();
        QVERIFY(f->connect());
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
    void readSettingFailure();
    void writeSetting_data();
    void writeSetting();
    void writeRefusedWithoutASelection();
    void writeFailure_data();
    void writeFailure();
    void quitDuringARateReadRunsTheFailurePathFirst();

private:
    QPushButton *button(const QString &name) { return f->form->findChild<QPushButton *>(name); }
    std::unique_ptr<WindowFixture> f;
};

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
    const Row rows[] = {
        {"ButtonShiftON", "ZS", "ゼロシフト設定", true, false},
        {"ButtonShiftOFF", "ZR", "ゼロシフト解除", true, false},
        {"ButtonPeakHoldReset", "PR", "ピークホールドリセット", true, true},
        {"ButtonPeakHoldON", "PS", "ピークホールド開始", true, false},
        {"ButtonPeakHoldOFF", "PH", "ピークホールド停止", false, false},
    };
    for (const Row &row : rows)
        for (bool measuring : {false, true})
            QTest::addRow("%s %s", row.command, measuring ? "measuring" : "stopped")
                << QString(row.button) << QByteArray(row.command) << row.status << measuring
                << row.peakHold << row.cleared;
}

void TestUnitCommands::singleCommands()
{
    QFETCH(QString, buttonName);
    QFETCH(QByteArray, command);
    QFETCH(QString, status);
    QFETCH(bool, measuring);
    QFETCH(bool, peakHoldAfter);
    QFETCH(bool, peaksCleared);

    if (measuring)
        WindowFixture::click(f->form->ButtonStart);
    f->form->PeakHoldActive = true; // as after an earlier start of peak hold
    f->form->EditMax->setText("H");
    f->form->EditMin->setText("L");
    f->unit->clear();
    bool timerOnDuringCommand = true;
    connect(f->unit.get(), &ScriptedUnit::commandSeen, f->form.get(), [&](const QByteArray &c) {
        if (c == command)
            timerOnDuringCommand = f->form->Timer1->isActive();
    });

    WindowFixture::click(button(buttonName));
    QCOMPARE(f->unit->commands().value(0), command);
    QVERIFY(!timerOnDuringCommand);
    QCOMPARE(f->status(), status);
    QCOMPARE(f->form->PeakHoldActive, peakHoldAfter);
    QCOMPARE(f->form->EditMax->text(), peaksCleared ? QStringLiteral("---") : QStringLiteral("H"));
    QCOMPARE(f->form->EditMin->text(), peaksCleared ? QStringLiteral("---") : QStringLiteral("L"));
    QCOMPARE(f->form->Timer1->isActive(), measuring);
    QCOMPARE(f->controlSet(), QString(measuring ? "measuring" : "connected"));
    QVERIFY(f->form->DeviceReady);
    if (!measuring) {
        waitMs(250);
        QCOMPARE(f->unit->commands().size(), 1);
    }
}

void TestUnitCommands::failedSingleCommands_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("status");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("measuring");
    QTest::newRow("ZS measuring, no reply")
        << "ButtonShiftON" << QByteArray("ZS") << "ゼロシフト設定指令エラーです" << Reply{} << true;
    QTest::newRow("ZR stopped, NG") << "ButtonShiftOFF" << QByteArray("ZR")
                                    << "ゼロシフト解除指令エラーです" << Reply{"NG\r"} << false;
    QTest::newRow("PR measuring, ok") << "ButtonPeakHoldReset" << QByteArray("PR")
                                      << "ピークホールド指令エラーです" << Reply{"ok\r"} << true;
    QTest::newRow("PS stopped, late")
        << "ButtonPeakHoldON" << QByteArray("PS") << "ピークホールド指令エラーです"
        << Reply{"OK\r", 250} << false;
    QTest::newRow("PH measuring, NG") << "ButtonPeakHoldOFF" << QByteArray("PH")
                                      << "ピークホールド指令エラーです" << Reply{"NG\r"} << true;
}

void TestUnitCommands::failedSingleCommands()
{
    QFETCH(QString, buttonName);
    QFETCH(QByteArray, command);
    QFETCH(QString, status);
    QFETCH(Reply, reply);
    QFETCH(bool, measuring);
    f->unit->script(command, reply);
    if (measuring) {
        WindowFixture::click(f->form->ButtonStart);
        QVERIFY(QTest::qWaitFor([&] { return f->form->EditMain->text().startsWith('+'); }));
    }
    f->form->PeakHoldActive = true;
    const QString caption = f->form->ButtonStart->text();
    const QString value = f->form->EditMain->text();

    WindowFixture::click(button(buttonName));
    QCOMPARE(f->status(), status);
    QCOMPARE(f->controlSet(), QString("idle"));
    QVERIFY(!f->form->DeviceReady);
    QVERIFY(!f->form->PeakHoldActive);
    QVERIFY(!f->form->Timer1->isActive());
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
    QCOMPARE(f->form->ButtonStart->text(), caption);
    QCOMPARE(f->form->EditMain->text(), value);
    f->unit->clear();
    waitMs(250);
    QVERIFY(f->unit->commands().isEmpty());
}

void TestUnitCommands::peakHoldWhileMeasuring()
{
    WindowFixture::click(f->form->ButtonStart);
    QVERIFY(QTest::qWaitFor([&] { return f->unit->count("M") >= 1; }));
    QCOMPARE(f->unit->count("PP"), 0);
    WindowFixture::click(f->form->ButtonPeakHoldON);
    QVERIFY(QTest::qWaitFor([&] { return f->form->EditMin->text().startsWith('L'); }));
    QVERIFY(f->form->EditMax->text().startsWith('H'));
    const int index = int(f->unit->commands().indexOf("PS"));
    QCOMPARE(f->unit->commands().mid(index, 4), QList<QByteArray>({"PS", "M", "PP", "PM"}));
    // The fields follow the unit tick by tick.
    const QString max = f->form->EditMax->text();
    QVERIFY(QTest::qWaitFor([&] { return f->form->EditMax->text() != max; }));
}

void TestUnitCommands::peakResetClearsUntilTheNextTick()
{
    WindowFixture::click(f->form->ButtonPeakHoldON);
    WindowFixture::click(f->form->ButtonStart);
    QVERIFY(QTest::qWaitFor([&] { return f->form->EditMin->text().startsWith('L'); }));
    WindowFixture::click(f->form->ButtonPeakHoldReset);
    QCOMPARE(f->form->EditMax->text(), QStringLiteral("---"));
    QCOMPARE(f->form->EditMin->text(), QStringLiteral("---"));
    QVERIFY(QTest::qWaitFor([&] { return f->form->EditMin->text().startsWith('L'); }));
    QVERIFY(f->form->EditMax->text().startsWith('H'));
}

void TestUnitCommands::twoCommandsInARowKeepTheTimerOff()
{
    WindowFixture::click(f->form->ButtonShiftON);
    WindowFixture::click(f->form->ButtonPeakHoldON);
    QVERIFY(!f->form->Timer1->isActive());
    waitMs(300);
    QCOMPARE(f->unit->commands(), QList<QByteArray>({"ZS", "PS"}));
}

void TestUnitCommands::readSetting()
{
    f->unit->answer("F?", {"F7\r", 20});
    QString setDuringWait;
    connect(f->unit.get(), &ScriptedUnit::commandSeen, f->form.get(),
            [&](const QByteArray &) { setDuringWait = f->controlSet(); });
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(setDuringWait, QString("busy"));
    QCOMPARE(f->form->ComboSPS->currentText(), QString("200Hz"));
    QCOMPARE(f->status(), QStringLiteral("計測周波数読出し完了 ..."));
    QCOMPARE(f->controlSet(), QString("connected"));
}

void TestUnitCommands::readSettingFailure()
{
    f->unit->answer("F?", {"Fa\r"});
    f->form->ComboSPS->setCurrentIndex(4);
    f->form->PeakHoldActive = true;
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(f->status(), QStringLiteral("計測周波数の読出しエラーです ..."));
    QCOMPARE(f->form->ComboSPS->currentIndex(), 4);
    QCOMPARE(f->controlSet(), QString("idle"));
    QVERIFY(!f->form->DeviceReady);
    QVERIFY(!f->form->PeakHoldActive);
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
}

void TestUnitCommands::writeSetting_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("wire");
    const QByteArray codes = "0123456789A";
    for (int i = 0; i < codes.size(); ++i)
        QTest::addRow("index %d", i) << i << QByteArray("F") + codes.at(i) + '\r';
}

void TestUnitCommands::writeSetting()
{
    QFETCH(int, index);
    QFETCH(QByteArray, wire);
    f->form->ComboSPS->setCurrentIndex(index);
    QString setDuringWait;
    connect(f->unit.get(), &ScriptedUnit::commandSeen, f->form.get(),
            [&](const QByteArray &) { setDuringWait = f->controlSet(); });
    WindowFixture::click(f->form->ButtonWriteSetting);
    QCOMPARE(f->unit->received(), wire);
    QCOMPARE(setDuringWait, QString("busy"));
    QCOMPARE(f->status(), QStringLiteral("計測周波数変更完了 ..."));
    QCOMPARE(f->controlSet(), QString("connected"));
}

void TestUnitCommands::writeRefusedWithoutASelection()
{
    QLineEdit *line = f->form->ComboSPS->lineEdit();
    line->selectAll();
    QTest::keyClicks(line, "960");
    QCOMPARE(f->form->ComboSPS->currentIndex(), -1);
    WindowFixture::click(f->form->ButtonWriteSetting);
    QCOMPARE(f->status(), QStringLiteral("計測周波数の選択エラーです ..."));
    QCOMPARE(f->controlSet(), QString("connected"));
    QVERIFY(f->form->DeviceReady);
    QVERIFY(f->form->CommPort->Connected());
    waitMs(60);
    QVERIFY(f->unit->received().isEmpty());
}

void TestUnitCommands::writeFailure_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::newRow("NG") << Reply{"NG\r"};
    QTest::newRow("no reply") << Reply{};
    QTest::newRow("short") << Reply{"O\r"};
}

void TestUnitCommands::writeFailure()
{
    QFETCH(Reply, reply);
    f->unit->script("F5", reply);
    f->form->ComboSPS->setCurrentIndex(5);
    f->form->PeakHoldActive = true;
    WindowFixture::click(f->form->ButtonWriteSetting);
    QCOMPARE(f->status(), QStringLiteral("書込みコマンドエラー(2) ..."));
    QCOMPARE(f->controlSet(), QString("idle"));
    QVERIFY(!f->form->DeviceReady);
    QVERIFY(!f->form->PeakHoldActive);
    QVERIFY(f->form->CommPort && f->form->CommPort->Connected());
}

void TestUnitCommands::quitDuringARateReadRunsTheFailurePathFirst()
{
    f->unit->silence("F?");
    connect(f->unit.get(), &ScriptedUnit::commandSeen, f->form.get(), [this](const QByteArray &) {
        QCOMPARE(f->controlSet(), QString("busy"));
        QVERIFY(f->form->QuitBtn->isEnabled());
        WindowFixture::clickLater(10, f->form->QuitBtn);
    });
    WindowFixture::click(f->form->ButtonReadSetting);
    QCOMPARE(f->status(), QStringLiteral("計測周波数の読出しエラーです ..."));
    QCOMPARE(f->quit.count(), 1);
}

QTEST_MAIN(TestUnitCommands)
#include "tst_unit_commands.moc"
