// The window's texts fit their controls at the scale given by QT_SCALE_FACTOR.
// The suite runs this at 1, 1.5 and 2: the layout is fixed in logical pixels,
// but the fonts are laid out at the device's resolution (and unhinted when
// scaled), so a text that fits at one scale can be clipped at another.
//
// Each text is measured with the control's font and compared with the room
// the style leaves for it, following the rule the control itself draws by.
#include "window_fixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOption>

namespace {

// A control's own style option, as it paints with it.
template<typename W, typename O> O styleOption(const W *widget)
{
    struct Open : W
    {
        using W::initStyleOption;
    };
    O option;
    (widget->*(&Open::initStyleOption))(&option);
    return option;
}

struct Room
{
    int needed = 0; // what the text takes, with what the control adds to it
    int available = 0; // what the control has for it
};

int advance(const QWidget *widget, const QFont &font, const QString &text)
{
    return QFontMetrics(font, widget).horizontalAdvance(text);
}

// QLineEdit scrolls a text that does not fit to keep the cursor in view, which
// cuts off its start: it fits when its width and one pixel for the cursor fit
// the line rectangle, the contents less the edit's own margin on each side.
Room lineEditRoom(const QLineEdit *edit, const QString &text)
{
    constexpr int horizontalMargin = 2;
    const QStyleOptionFrame option = styleOption<QLineEdit, QStyleOptionFrame>(edit);
    const QRect contents = edit->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                               .marginsRemoved(edit->textMargins());
    const QFontMetricsF metrics(edit->font(), edit);
    return {qRound(metrics.horizontalAdvance(text)) + 1, contents.width() - 2 * horizontalMargin};
}

Room pushButtonRoom(const QPushButton *button)
{
    const QStyleOptionButton option = styleOption<QPushButton, QStyleOptionButton>(button);
    const QRect contents
        = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return {advance(button, button->font(), button->text()), contents.width()};
}

Room checkBoxRoom(const QCheckBox *box)
{
    const QStyleOptionButton option = styleOption<QCheckBox, QStyleOptionButton>(box);
    const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    // The contents rectangle may reach past the control; only the part inside
    // it is painted.
    return {advance(box, box->font(), box->text()), contents.intersected(box->rect()).width()};
}

// A combo box that only picks from its list draws the current item into its
// edit field, one pixel in on each side.
Room comboBoxRoom(const QComboBox *combo)
{
    if (combo->isEditable())
        return lineEditRoom(combo->lineEdit(), combo->currentText());
    const QStyleOptionComboBox option = styleOption<QComboBox, QStyleOptionComboBox>(combo);
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    return {advance(combo, combo->font(), combo->currentText()), field.width() - 2};
}

Room labelRoom(const QLabel *label)
{
    return {advance(label, label->font(), label->text()), label->contentsRect().width()};
}

// The style makes the title's rectangle as wide as the title needs; it fits
// when that rectangle stays inside the box.
Room groupBoxRoom(const QGroupBox *box)
{
    const QStyleOptionGroupBox option = styleOption<QGroupBox, QStyleOptionGroupBox>(box);
    const QRect title
        = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    QFont bold = box->font();
    bold.setBold(true); // some styles draw the title bold; allow for it
    const int needed = qMax(advance(box, bold, box->title()), title.width());
    return {title.left() + needed, box->rect().right() + 1};
}

// Shows `text` in the control and measures it there.
Room showAndMeasure(QWidget *control, const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setText(text);
        return lineEditRoom(edit, text);
    }
    if (auto *button = qobject_cast<QPushButton *>(control)) {
        button->setText(text);
        return pushButtonRoom(button);
    }
    if (auto *box = qobject_cast<QCheckBox *>(control)) {
        box->setText(text);
        return checkBoxRoom(box);
    }
    if (auto *combo = qobject_cast<QComboBox *>(control)) {
        const int index = combo->findText(text);
        if (index < 0)
            return {1, 0};
        combo->setCurrentIndex(index);
        return comboBoxRoom(combo);
    }
    if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setText(text);
        return labelRoom(label);
    }
    if (auto *box = qobject_cast<QGroupBox *>(control)) {
        box->setTitle(text);
        return groupBoxRoom(box);
    }
    return {1, 0};
}

struct Case
{
    QString control;
    QString text;
};

// Every control with a text, with every text it can show.
QList<Case> cases()
{
    QList<Case> cases;
    auto row = [&cases](const char *control, const QString &text) {
        cases.append({QString::fromLatin1(control), text});
    };
    row("QuitBtn", "終了");
    row("CheckBtn", "接続確認");
    for (int port = 1; port <= 20; ++port)
        row("ComboCOM", QStringLiteral("COM%1").arg(port));
    for (const QString &text : StatusText::all())
        row("EditStatus", text);
    row("CheckBox1", "38.4k Baud");
    for (const QString &text : {ControlText::Blank, QStringLiteral("COM1 /38.4k baud"),
                                QStringLiteral("COM20 /115.2k baud")})
        row("EditCom", text);
    row("ButtonStart", ControlText::Start);
    row("ButtonStart", ControlText::Stop);
    // Values are the unit's eight characters as they come.
    const QStringList values{ControlText::Blank, "+0012.34", "-8888.88", "OVER    "};
    for (const QString &text : values)
        row("EditMain", text);
    row("GroupBox1", "一時的ゼロシフト");
    row("ButtonShiftON", "シフトON");
    row("ButtonShiftOFF", "シフト解除");
    row("GroupBox2", "計測周波数");
    row("ButtonReadSetting", "読出し");
    row("ButtonWriteSetting", "設定");
    for (const QString &text : Kvt3Rates::rateTexts())
        row("ComboSPS", text);
    row("GroupBox3", "ピークホールド");
    row("ButtonPeakHoldON", "開始");
    row("ButtonPeakHoldOFF", "停止");
    row("ButtonPeakHoldReset", "リセット");
    row("GroupBox4", "ピーク値");
    row("Label1", "最大値");
    row("Label2", "最小値");
    for (const char *control : {"EditMax", "EditMin"}) {
        for (const QString &text : values)
            row(control, text);
    }
    return cases;
}

} // namespace

class TestHighDpi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void runsAtTheScaleAsked();
    void textFits_data();
    void textFits();
    void everyControlIsMeasured();

private:
    std::unique_ptr<WindowFixture> f;
    double scale = 1.0;
};

void TestHighDpi::initTestCase()
{
    bool ok = false;
    scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble(&ok);
    QVERIFY2(ok, "QT_SCALE_FACTOR is not a number");
    qInfo("scale factor %g", scale);
}

void TestHighDpi::runsAtTheScaleAsked()
{
    QVERIFY(QTest::qWaitForWindowExposed(f->form.get()));
    QCOMPARE(f->form->devicePixelRatio(), qreal(scale));
    // The layout stays in logical pixels.
    QCOMPARE(f->form->size(), QSize(629, 320));
    QCOMPARE(f->form->EditStatus->geometry(), QRect(24, 16, 241, 20));
}

void TestHighDpi::textFits_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    for (const Case &c : cases())
        QTest::addRow("%s %s", qPrintable(c.control), qPrintable(c.text)) << c.control << c.text;
}

void TestHighDpi::textFits()
{
    QFETCH(QString, control);
    QFETCH(QString, text);

    auto *widget = f->form->findChild<QWidget *>(control);
    QVERIFY(widget);
    const Room room = showAndMeasure(widget, text);
    QVERIFY2(room.needed <= room.available,
             qPrintable(QStringLiteral("at scale %1 the text needs %2 px, the control has %3 px")
                            .arg(scale)
                            .arg(room.needed)
                            .arg(room.available)));
}

// Whatever control the window gains must have its texts in the table above.
void TestHighDpi::everyControlIsMeasured()
{
    QSet<QString> listed;
    for (const Case &c : cases())
        listed.insert(c.control);

    int seen = 0;
    for (QWidget *w : f->ownControls()) {
        ++seen;
        QVERIFY2(listed.contains(w->objectName()),
                 qPrintable(QStringLiteral("%1 \"%2\" is not measured")
                                .arg(w->metaObject()->className(), w->objectName())));
    }
    QCOMPARE(seen, listed.size());
}

QTEST_MAIN(TestHighDpi)
#include "tst_high_dpi.moc"
