// The window as it starts: layout, texts, fonts, enable sets, rate selector.
#include "window_fixture.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>

// Each test builds a fresh WindowFixture in init and drops it in cleanup, so states set by one
// test never reach the next.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void window();
    void layout_data();
    void layout();
    void tabOrderFollowsCreation();
    void startsIdle();
    void controlSetsChangeOnlyEnabledStates();
    void comboBoxes();
    void typedRateSelectsNothingUnlessItNamesARate();
    void fontsAreSubstituted();
    void valueIsNotSelectedOnFocus();

private:
    std::unique_ptr<WindowFixture> f;
};

void TestMainWindow::window()
{
    TFormMain &form = *f->form;
    QCOMPARE(form.windowTitle(), QStringLiteral("KVT3 Demo"));
    QCOMPARE(form.size(), QSize(629, 320));
    // Equal minimum and maximum sizes keep the window at its fixed size.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize outer = form.frameGeometry().size();
    // The frame is centred on the primary screen using integer halves: a 1920x1080 screen and a
    // 645x359 frame give the top-left (637, 360).
    QCOMPARE(form.frameGeometry().topLeft(),
             QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));

    for (auto *b : form.findChildren<QPushButton *>()) {
        // No push button may be default or auto-default, and the failing button's object name is
        // the message.
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
    }
    // Before any connection the timer is stopped, both flags are false, the port and rate texts
    // are empty, and there is no port object.
    QVERIFY(!form.Timer1->isActive());
    QVERIFY(!form.DeviceReady);
    QVERIFY(!form.PeakHoldActive);
    QVERIFY(form.PortText.isEmpty());
    QVERIFY(form.BaudText.isEmpty());
    QVERIFY(!form.CommPort);
}

void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tabStop");

    // Each row is named after its widget, and the rectangle is in its parent's coordinates, as
    // QWidget::geometry gives it.
    auto row = [](const char *name, const char *parent, int x, int y, int w, int h,
                  const QString &text, bool tabStop) {
        QTest::newRow(name) << QString(name) << QString(parent) << QRect(x, y, w, h) << text
                            << tabStop;
    };
    row("QuitBtn", "FormMain", 532, 264, 75, 25, "終了", false);
    row("CheckBtn", "FormMain", 532, 88, 75, 25, "接続確認", false);
    row("ComboCOM", "FormMain", 532, 60, 73, 20, "COM3", true);
    row("EditStatus", "FormMain", 24, 16, 241, 20, StatusText::ChoosePort, true);
    row("CheckBox1", "FormMain", 528, 32, 81, 17, "38.4k Baud", true);
    row("EditCom", "FormMain", 272, 16, 137, 20, ControlText::Blank, true);
    row("ButtonStart", "FormMain", 532, 120, 75, 25, ControlText::Start, true);
    row("EditMain", "FormMain", 43, 56, 180, 41, ControlText::Blank, true);
    // Group boxes and labels carry tabStop false, but layout compares tab focus only for buttons,
    // line edits and combo boxes, so for them this column is not checked.
    row("GroupBox1", "FormMain", 24, 120, 209, 65, "一時的ゼロシフト", false);
    row("ButtonShiftON", "GroupBox1", 24, 24, 75, 25, "シフトON", false);
    row("ButtonShiftOFF", "GroupBox1", 110, 24, 75, 25, "シフト解除", false);
    row("GroupBox2", "FormMain", 24, 208, 209, 81, "計測周波数", false);
    row("ButtonReadSetting", "GroupBox2", 120, 16, 75, 25, "読出し", false);
    row("ButtonWriteSetting", "GroupBox2", 120, 48, 75, 25, "設定", false);
    row("ComboSPS", "GroupBox2", 24, 32, 81, 20, "4.7Hz", true);
    row("GroupBox3", "FormMain", 248, 208, 257, 81, "ピークホールド", false);
    row("ButtonPeakHoldON", "GroupBox3", 16, 32, 67, 25, "開始", false);
    row("ButtonPeakHoldOFF", "GroupBox3", 94, 32, 67, 25, "停止", false);
    row("ButtonPeakHoldReset", "GroupBox3", 174, 32, 67, 25, "リセット", false);
    row("GroupBox4", "FormMain", 248, 64, 257, 121, "ピーク値", false);
    row("Label1", "GroupBox4", 16, 32, 63, 21, "最大値", false);
    row("Label2", "GroupBox4", 16, 80, 63, 21, "最小値", false);
    row("EditMax", "GroupBox4", 96, 24, 153, 32, ControlText::Blank, true);
    row("EditMin", "GroupBox4", 96, 72, 153, 32, ControlText::Blank, true);
}

// Returns the text a widget shows, by its kind: button or check box text, line edit text, the
// combo's current text, a group box title or a label. Any other kind gives an empty string, so its
// row must expect one.
static QString textOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    return {};
}

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, tabStop);

    // findChild searches all descendants, so widgets inside a group box are found by name, and
    // their parent is then checked.
    auto *w = f->form->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // The check box grows to the right when this style's check mark needs it.
    if (name == "CheckBox1")
        geometry.setWidth(qMax(geometry.width(), w->sizeHint().width()));
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(textOf(w), text);
    // Only these three kinds have their Tab focus compared with the row.
    if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
        || qobject_cast<QComboBox *>(w))
        QCOMPARE(bool(w->focusPolicy() & Qt::TabFocus), tabStop);
}

void TestMainWindow::tabOrderFollowsCreation()
{
    TFormMain &form = *f->form;
    const QList<QWidget *> expected{form.ComboCOM, form.EditStatus,  form.CheckBox1,
                                    form.EditCom,  form.ButtonStart, form.EditMain,
                                    form.ComboSPS, form.EditMax,     form.EditMin};
    // Walk the focus chain and keep only the widgets that take the Tab key.
    QList<QWidget *> chain;
    // The focus chain is circular, so the walk starts at ComboCOM and stops on reaching it again.
    // Widgets not in the expected list are skipped and repeats are ignored, so the test checks the
    // relative order of the nine fields, not that they are adjacent.
    QWidget *w = form.ComboCOM;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && expected.contains(w) && !chain.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != form.ComboCOM);
    QCOMPARE(chain, expected);
}

void TestMainWindow::startsIdle()
{
    TFormMain &form = *f->form;
    QCOMPARE(f->controls(), ControlSets::Idle);
    QVERIFY(f->alwaysOnControlsEnabled());
    // The status, maximum and minimum fields take typing, while the port and value fields are
    // read-only.
    QVERIFY(!form.EditStatus->isReadOnly());
    QVERIFY(form.EditCom->isReadOnly());
    QVERIFY(form.EditMain->isReadOnly());
    QVERIFY(!form.EditMax->isReadOnly());
    QVERIFY(!form.EditMin->isReadOnly());
    QVERIFY(!form.CheckBox1->isChecked());
    // Only the connection check and quit can be clicked.
    QStringList clickable;
    for (auto *b : form.findChildren<QPushButton *>())
        if (b->isEnabled())
            clickable << b->objectName();
    // The list is sorted so the order findChildren returns does not matter.
    clickable.sort();
    QCOMPARE(clickable, QStringList({"CheckBtn", "QuitBtn"}));
}

void TestMainWindow::controlSetsChangeOnlyEnabledStates()
{
    TFormMain &form = *f->form;
    // A member function to call and the control set expected right after it.
    struct Step
    {
        void (TFormMain::*apply)();
        ControlSet expected;
    };
    const Step steps[] = {{&TFormMain::SetConnectedControls, ControlSets::Connected},
                          {&TFormMain::SetMeasuringControls, ControlSets::Measuring},
                          {&TFormMain::SetBusyControls, ControlSets::Busy},
                          {&TFormMain::SetIdleControls, ControlSets::Idle}};
    // A value is shown first, so each step can be seen to leave the text alone.
    form.EditMain->setText("+0001.00");
    for (const Step &step : steps) {
        (form.*step.apply)();
        // After each set only enabled states may change: the value, status, start label, timer and
        // flags stay as they were.
        QCOMPARE(f->controls(), step.expected);
        QVERIFY(f->alwaysOnControlsEnabled());
        QCOMPARE(form.EditMain->text(), QString("+0001.00"));
        QCOMPARE(f->status(), StatusText::ChoosePort);
        QCOMPARE(form.ButtonStart->text(), ControlText::Start);
        QVERIFY(!form.Timer1->isActive());
        QVERIFY(!form.DeviceReady && !form.PeakHoldActive);
    }
    // Switching control sets sends nothing to the unit.
    QVERIFY(f->unit->received().isEmpty());
}

void TestMainWindow::comboBoxes()
{
    TFormMain &form = *f->form;
    QVERIFY(!form.ComboCOM->isEditable());
    QCOMPARE(form.ComboCOM->count(), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(form.ComboCOM->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    // Index 2 is COM3, as the layout row expects.
    QCOMPARE(form.ComboCOM->currentIndex(), 2);

    QVERIFY(form.ComboSPS->isEditable());
    QStringList rates;
    for (int i = 0; i < form.ComboSPS->count(); ++i)
        rates << form.ComboSPS->itemText(i);
    // The editable rate list holds exactly the rate texts, with the first one chosen.
    QCOMPARE(rates, Kvt3Rates::rateTexts());
    QCOMPARE(form.ComboSPS->currentIndex(), 0);
}

void TestMainWindow::typedRateSelectsNothingUnlessItNamesARate()
{
    TFormMain &form = *f->form;
    QLineEdit *line = form.ComboSPS->lineEdit();
    // Selecting all first makes the typed text replace what the editor holds.
    line->selectAll();
    QTest::keyClicks(line, "55Hz");
    // A text that names no rate leaves no item chosen, though the editor keeps the text.
    QCOMPARE(form.ComboSPS->currentIndex(), -1);
    QCOMPARE(form.ComboSPS->currentText(), QString("55Hz"));

    line->selectAll();
    QTest::keyClicks(line, "60Hz");
    // 60Hz names the item at index 5, which becomes current while typing.
    QCOMPARE(form.ComboSPS->currentIndex(), 5);
    QTest::keyClick(line, Qt::Key_Return);
    // Return adds no item to the list, so the count stays at the number of rates.
    QCOMPARE(form.ComboSPS->count(), Kvt3Rates::RateCount);
    QCOMPARE(form.ComboSPS->currentIndex(), 5);

    QTest::keyClick(line, Qt::Key_Backspace);
    // Deleting one character leaves 60H, which names no rate, so nothing is chosen; Return after
    // it adds no item either.
    QCOMPARE(form.ComboSPS->currentIndex(), -1);
    QCOMPARE(form.ComboSPS->currentText(), QString("60H"));
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(form.ComboSPS->count(), Kvt3Rates::RateCount);
}

void TestMainWindow::fontsAreSubstituted()
{
    TFormMain &form = *f->form;
    auto family = [](QWidget *w) {
        return QFontInfo(w->font()).family();
    };
    // Families are read through QFontInfo, which gives the font actually matched on this system
    // rather than the one asked for.
    QCOMPARE(family(form.EditMain), QString("IPAGothic"));
    QCOMPARE(QFontInfo(form.EditMain->font()).pixelSize(), 37);
    QVERIFY(form.EditMain->font().bold());
    QCOMPARE(family(form.EditStatus), QString("IPAPGothic"));
    QCOMPARE(form.EditStatus->font().pixelSize(), 12);
    QCOMPARE(family(form.Label1), QString("IPAPGothic"));
    QCOMPARE(form.Label1->font().pixelSize(), 21);
    QCOMPARE(form.EditMax->font().pixelSize(), 24);
    // Digits are half-width in the fixed font, as on the unit's home system.
    const QFontMetrics metrics(form.EditMain->font());
    // The full-width zero must be twice the width of an ASCII zero, within one pixel.
    QVERIFY(
        qAbs(metrics.horizontalAdvance("0") * 2 - metrics.horizontalAdvance(QStringLiteral("０")))
        <= 1);
}

void TestMainWindow::valueIsNotSelectedOnFocus()
{
    TFormMain &form = *f->form;
    form.activateWindow();
    // The focus checks below need the window to be active, so the test waits until it is.
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // By Tab.
    form.EditMain->setText("+0001.00");
    form.EditMain->setFocus(Qt::TabFocusReason);
    QVERIFY(form.EditMain->hasFocus());
    // The value field keeps no selection when reached by Tab, whereas a plain QLineEdit selects
    // all on Tab focus, as EditCom shows.
    QVERIFY(!form.EditMain->hasSelectedText());
    form.EditCom->setFocus(Qt::TabFocusReason);
    QVERIFY(form.EditCom->hasSelectedText()); // an ordinary field does select

    // From the start button, disabled by a failed start: the focus moves on
    // to the value.
    QVERIFY(f->connect());
    // The scripted reply to F? makes the start fail.
    f->unit->answer("F?", {.bytes = "0a\r"});
    WindowFixture::click(form.ButtonStart);
    QCOMPARE(f->controls(), ControlSets::Idle);
    // With the start button disabled, focus lands on the value field, again without selecting its
    // text.
    QVERIFY(form.EditMain->hasFocus());
    QVERIFY(!form.EditMain->hasSelectedText());
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
