// The buttons' keys against a scripted unit: each key does what a click on its
// button does, wherever the focus is; a key of a disabled button does nothing;
// a key pressed while an exchange waits takes its turn after it, as a click
// does. Captions and tab stops stay as they were.
#include "button_keys.h"
#include "window_fixture.h"

#include <QApplication>

namespace {

// The README's table of keys.
struct Keyed
{
    const char *button;
    const char *key;
    QString caption;
    Qt::FocusPolicy focus; // only 計測開始 has a tab stop
};

QList<Keyed> keyed()
{
    return {
        {"QuitBtn", "Alt+Q", "終了", Qt::ClickFocus},
        {"CheckBtn", "Alt+C", "接続確認", Qt::ClickFocus},
        {"ButtonStart", "Alt+M", ControlText::Start, Qt::StrongFocus},
        {"ButtonShiftON", "Alt+Z", "シフトON", Qt::ClickFocus},
        {"ButtonShiftOFF", "Alt+X", "シフト解除", Qt::ClickFocus},
        {"ButtonReadSetting", "Alt+R", "読出し", Qt::ClickFocus},
        {"ButtonWriteSetting", "Alt+W", "設定", Qt::ClickFocus},
        {"ButtonPeakHoldON", "Alt+P", "開始", Qt::ClickFocus},
        {"ButtonPeakHoldOFF", "Alt+O", "停止", Qt::ClickFocus},
        {"ButtonPeakHoldReset", "Alt+E", "リセット", Qt::ClickFocus},
    };
}

QKeySequence keyFor(const QString &button)
{
    for (const Keyed &k : keyed())
        if (button == QLatin1String(k.button))
            return QKeySequence(QString::fromLatin1(k.key));
    return {};
}

// The tick's reads, which go on beside whatever a test looks at.
QList<QByteArray> withoutReadings(const QList<QByteArray> &commands)
{
    QList<QByteArray> rest;
    for (const QByteArray &c : commands)
        if (c != "M" && c != "PP" && c != "PM")
            rest << c;
    return rest;
}

} // namespace

class TestButtonKeys : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup() { f.reset(); }

    void everyButtonHasAKey_data();
    void everyButtonHasAKey();
    void noButtonIsLeftWithoutAKey();
    void keyDoesWhatTheClickDoes_data();
    void keyDoesWhatTheClickDoes();
    void keysWorkWhereverTheFocusIs_data();
    void keysWorkWhereverTheFocusIs();
    void keyOfADisabledButtonDoesNothing_data();
    void keyOfADisabledButtonDoesNothing();
    void keyDuringAnExchangeTakesItsTurn();
    void keyOfAButtonDisabledMeanwhileIsDropped();

private:
    // A key as the keyboard sends it: to the widget that has the focus.
    void press(const QKeySequence &key)
    {
        QWidget *target = QApplication::focusWidget();
        QTest::keySequence(target ? target : f->form.get(), key);
    }
    QPushButton *button(const QString &name) const
    {
        return f->form->findChild<QPushButton *>(name);
    }
    // idle, connected or measuring.
    // A new fixture as init() and a check leave it, for runHeld().
    bool checkedAfresh()
    {
        f->form->activateWindow();
        if (!QTest::qWaitForWindowActive(f->form.get()) || !f->connect())
            return false;
        f->unit->clear();
        return true;
    }
    bool reach(const QString &state)
    {
        if (state == "idle")
            return true;
        if (state == "connected")
            return f->connect();
        return f->connectAndStart();
    }

    std::unique_ptr<WindowFixture> f;
};

void TestButtonKeys::init()
{
    f = std::make_unique<WindowFixture>();
    // Window shortcuts work in the active window only.
    f->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f->form.get()));
}

void TestButtonKeys::everyButtonHasAKey_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<Qt::FocusPolicy>("focus");
    for (const Keyed &k : keyed())
        QTest::newRow(k.button) << k.button << k.key << k.caption << k.focus;
}

void TestButtonKeys::everyButtonHasAKey()
{
    QFETCH(QString, button);
    QFETCH(QString, key);
    QFETCH(QString, caption);
    QFETCH(Qt::FocusPolicy, focus);
    QPushButton *b = this->button(button);
    QVERIFY(b);
    QCOMPARE(ButtonKeys::keyOf(b), QKeySequence(key));
    QVERIFY2(b->toolTip().endsWith(" (" + key + ")"), qPrintable(b->toolTip()));
    // The key lives beside the button: caption and tab stop are the layout's.
    QCOMPARE(b->text(), caption);
    QCOMPARE(b->focusPolicy(), focus);
    QVERIFY(b->shortcut().isEmpty());
}

void TestButtonKeys::noButtonIsLeftWithoutAKey()
{
    QList<QKeySequence> seen;
    for (QPushButton *b : f->form->findChildren<QPushButton *>()) {
        const QKeySequence key = ButtonKeys::keyOf(b);
        QVERIFY2(!key.isEmpty(), qPrintable(b->objectName()));
        QVERIFY2(!seen.contains(key), qPrintable(key.toString()));
        seen << key;
    }
    QCOMPARE(seen.size(), keyed().size());
}

void TestButtonKeys::keyDoesWhatTheClickDoes_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<QByteArray>>("sent"); // tick reads left out
    QTest::addColumn<QString>("status");
    QTest::addColumn<ControlSet>("controls");
    const QByteArray writeRate = QByteArray("F") + *Kvt3Rates::codeForIndex(0);
    for (const bool byKey : {false, true}) {
        const char *how = byKey ? "key" : "click";
        auto row = [&](const char *button, const char *state) {
            return &(QTest::addRow("%s %s, %s", how, button, state) << byKey << state << button);
        };
        *row("CheckBtn", "idle") << QList<QByteArray>{"?", "U?", "V?"} << StatusText::connected()
                                 << ControlSets::Connected;
        *row("ButtonStart", "connected")
            << QList<QByteArray>{"F?"} << StatusText::Measuring << ControlSets::Measuring;
        *row("ButtonStart", "measuring")
            << QList<QByteArray>{} << StatusText::Stopped << ControlSets::Connected;
        *row("ButtonShiftON", "measuring")
            << QList<QByteArray>{"ZS"} << StatusText::ShiftOn << ControlSets::Measuring;
        *row("ButtonShiftOFF", "connected")
            << QList<QByteArray>{"ZR"} << StatusText::ShiftOff << ControlSets::Connected;
        *row("ButtonReadSetting", "connected")
            << QList<QByteArray>{"F?"} << StatusText::RateRead << ControlSets::Connected;
        *row("ButtonWriteSetting", "connected")
            << QList<QByteArray>{writeRate} << StatusText::RateWritten << ControlSets::Connected;
        *row("ButtonPeakHoldON", "measuring")
            << QList<QByteArray>{"PS"} << StatusText::PeakHoldStarted << ControlSets::Measuring;
        *row("ButtonPeakHoldOFF", "connected")
            << QList<QByteArray>{"PH"} << StatusText::PeakHoldStopped << ControlSets::Connected;
        *row("ButtonPeakHoldReset", "connected")
            << QList<QByteArray>{"PR"} << StatusText::PeakHoldReset << ControlSets::Connected;
        // Quitting ends the window and sends nothing.
        *row("QuitBtn", "connected")
            << QList<QByteArray>{} << StatusText::connected() << ControlSets::Connected;
    }
}

void TestButtonKeys::keyDoesWhatTheClickDoes()
{
    QFETCH(bool, byKey);
    QFETCH(QString, state);
    QFETCH(QString, button);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, status);
    QFETCH(ControlSet, controls);

    QVERIFY(reach(state));
    f->unit->clear();
    if (byKey)
        press(keyFor(button));
    else
        WindowFixture::click(this->button(button));

    QVERIFY(QTest::qWaitFor([&] { return f->status() == status; }, WindowFixture::CeilingMs));
    QCOMPARE(f->controls(), controls);
    if (button == "QuitBtn") {
        QTRY_COMPARE_WITH_TIMEOUT(f->quit.count(), 1, WindowFixture::CeilingMs);
        QVERIFY(!f->form->isVisible());
    } else {
        QCOMPARE(f->quit.count(), 0);
    }
    QVERIFY(
        QTest::qWaitFor([&] { return withoutReadings(f->unit->commands()).size() >= sent.size(); },
                        WindowFixture::CeilingMs));
    QCOMPARE(withoutReadings(f->unit->commands()), sent);
}

void TestButtonKeys::keysWorkWhereverTheFocusIs_data()
{
    QTest::addColumn<QString>("control");
    for (const char *name : {"ComboCOM", "EditStatus", "CheckBox1", "EditCom", "EditMain",
                             "ComboSPS", "EditMax", "EditMin", "QuitBtn"})
        QTest::newRow(name) << name;
}

// Alt and a letter is no key any of the window's edits or lists takes.
void TestButtonKeys::keysWorkWhereverTheFocusIs()
{
    QFETCH(QString, control);
    auto *widget = f->form->findChild<QWidget *>(control);
    QVERIFY(widget);
    widget->setFocus(Qt::OtherFocusReason);
    QVERIFY(QTest::qWaitFor([&] { return widget->hasFocus(); }, WindowFixture::CeilingMs));
    const QString before
        = qobject_cast<QLineEdit *>(widget) ? qobject_cast<QLineEdit *>(widget)->text() : QString();

    press(keyFor("CheckBtn"));
    QVERIFY(QTest::qWaitFor([&] { return f->status() == StatusText::connected(); },
                            WindowFixture::CeilingMs));
    QCOMPARE(f->unit->commands(), QList<QByteArray>({"?", "U?", "V?"}));
    // Nothing was typed: the fields the check does not write are as they were.
    if (auto *edit = qobject_cast<QLineEdit *>(widget);
        edit && edit != f->form->EditStatus && edit != f->form->EditCom)
        QCOMPARE(edit->text(), before);
}

void TestButtonKeys::keyOfADisabledButtonDoesNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("button");
    for (const char *button :
         {"ButtonStart", "ButtonShiftON", "ButtonShiftOFF", "ButtonReadSetting",
          "ButtonWriteSetting", "ButtonPeakHoldON", "ButtonPeakHoldOFF", "ButtonPeakHoldReset"})
        QTest::addRow("%s, idle", button) << "idle" << button;
    for (const char *button : {"CheckBtn", "ButtonReadSetting", "ButtonWriteSetting"})
        QTest::addRow("%s, measuring", button) << "measuring" << button;
}

// The disabled button's key first, then a key that does something: what
// reaches the unit is that something alone.
void TestButtonKeys::keyOfADisabledButtonDoesNothing()
{
    QFETCH(QString, state);
    QFETCH(QString, button);
    QVERIFY(reach(state));
    QVERIFY(!this->button(button)->isEnabled());
    const QString statusBefore = f->status();
    f->unit->clear();

    press(keyFor(button));
    QCOMPARE(f->status(), statusBefore);

    if (state == "idle") {
        press(keyFor("CheckBtn"));
        QVERIFY(QTest::qWaitFor([&] { return f->status() == StatusText::connected(); },
                                WindowFixture::CeilingMs));
        QCOMPARE(f->unit->commands(), QList<QByteArray>({"?", "U?", "V?"}));
        QCOMPARE(f->controls(), ControlSets::Connected);
    } else {
        press(keyFor("ButtonPeakHoldReset"));
        QVERIFY(QTest::qWaitFor([&] { return f->status() == StatusText::PeakHoldReset; },
                                WindowFixture::CeilingMs));
        QCOMPARE(withoutReadings(f->unit->commands()), QList<QByteArray>({"PR"}));
        QCOMPARE(f->controls(), ControlSets::Measuring);
    }
}

// A key that lands while the start's rate read waits goes out after its reply,
// as a click does (tst_measurement). The reply is held until the key has
// been pressed inside the wait.
void TestButtonKeys::keyDuringAnExchangeTakesItsTurn()
{
    QVERIFY(f->connect());
    f->unit->clear();
    bool sentWhileHeld = true;
    QVERIFY2(WindowFixture::runHeld(
                 f,
                 [&] {
                     f->unit->answerNext("F?", {.bytes = "F5\r", .held = true});
                     sentWhileHeld = true;
                     f->whenUnitSees("F?", [&] {
                         press(keyFor("ButtonShiftON"));
                         sentWhileHeld = f->unit->received().contains("ZS");
                         f->unit->release();
                     });
                     press(keyFor("ButtonStart"));
                     return f->waitWhileReady([&] { return f->status() == StatusText::ShiftOn; });
                 },
                 [this] { return checkedAfresh(); }),
             f->checkReport().constData());
    QVERIFY(!sentWhileHeld);
    QVERIFY(f->unit->received().startsWith("F?\rZS\r"));
    QCOMPARE(f->form->ComboSPS->currentIndex(), 5);
    QCOMPARE(f->controls(), ControlSets::Measuring);
}

// While the rate buttons' read runs, every unit button is disabled: a key
// pressed meanwhile is not kept for later, as a click would not be.
void TestButtonKeys::keyOfAButtonDisabledMeanwhileIsDropped()
{
    QVERIFY(f->connect());
    f->unit->clear();
    bool startEnabledAtThePress = true;
    QVERIFY2(WindowFixture::runHeld(
                 f,
                 [&] {
                     f->unit->answerNext("F?", {.bytes = "F5\r", .held = true});
                     startEnabledAtThePress = true;
                     f->whenUnitSees("F?", [&] {
                         startEnabledAtThePress = f->form->ButtonStart->isEnabled();
                         press(keyFor("ButtonStart"));
                         f->unit->release();
                     });
                     press(keyFor("ButtonReadSetting"));
                     return f->waitWhileReady([&] { return f->status() == StatusText::RateRead; });
                 },
                 [this] { return checkedAfresh(); }),
             f->checkReport().constData());
    QVERIFY(!startEnabledAtThePress);
    QCOMPARE(f->form->ButtonStart->text(), ControlText::Start);
    QVERIFY(!f->form->Timer1->isActive());
    QCOMPARE(f->unit->commands(), QList<QByteArray>({"F?"}));
    QCOMPARE(f->controls(), ControlSets::Connected);
}

QTEST_MAIN(TestButtonKeys)
#include "tst_button_keys.moc"
