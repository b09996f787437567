// What a screen reader gets from the window: the window as a frame; for every
// control a name, a role and what labels it, reachable from the application;
// for every button its key as the binding of its press action; and the status
// line and the values as they stand after a measurement tick against a
// scripted unit.
//
// On the offscreen platform there is no accessibility bridge: QAccessible::
// isActive() stays false even after QAccessible::setActive(true) (which still
// tells activation observers), so no change events are delivered. The
// interfaces work without activation; they are what the AT-SPI bridge reads
// when a screen reader asks.
#include "button_keys.h"
#include "window_accessibility.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>

namespace {

struct Control
{
    const char *objectName;
    QAccessible::Role role;
    QString name;
    QStringList labels; // the names of what labels it (a label, its group box)
    QString description = {};
    QString key = {}; // a button's; its description is its tooltip, which names it
};

// Buttons, the check box, labels and group boxes are named by their text, the
// edits by the label or group they belong to. A combo box is named by its
// current item on this platform and says what it picks through its group box or
// its description.
QList<Control> controls()
{
    const QStringList none;
    const QStringList shift{"一時的ゼロシフト"};
    const QStringList rate{"計測周波数"};
    const QStringList peakHold{"ピークホールド"};
    const QStringList peaks{"ピーク値"};
    return {
        {"QuitBtn", QAccessible::Button, "終了", none, {}, "Alt+Q"},
        {"CheckBtn", QAccessible::Button, "接続確認", none, {}, "Alt+C"},
        {"ComboCOM", QAccessible::ComboBox, "COM3", none, "COM番号"},
        {"EditStatus", QAccessible::EditableText, "状態", none},
        {"CheckBox1", QAccessible::CheckBox, "38.4k Baud", none},
        {"EditCom", QAccessible::EditableText, "ポート", none},
        {"ButtonStart", QAccessible::Button, ControlText::Start, none, {}, "Alt+M"},
        {"EditMain", QAccessible::EditableText, "計測値", none},
        {"GroupBox1", QAccessible::Grouping, "一時的ゼロシフト", none},
        {"ButtonShiftON", QAccessible::Button, "シフトON", shift, {}, "Alt+Z"},
        {"ButtonShiftOFF", QAccessible::Button, "シフト解除", shift, {}, "Alt+X"},
        {"GroupBox2", QAccessible::Grouping, "計測周波数", none},
        {"ButtonReadSetting", QAccessible::Button, "読出し", rate, {}, "Alt+R"},
        {"ButtonWriteSetting", QAccessible::Button, "設定", rate, {}, "Alt+W"},
        {"ComboSPS", QAccessible::ComboBox, "4.7Hz", rate},
        {"GroupBox3", QAccessible::Grouping, "ピークホールド", none},
        {"ButtonPeakHoldON", QAccessible::Button, "開始", peakHold, {}, "Alt+P"},
        {"ButtonPeakHoldOFF", QAccessible::Button, "停止", peakHold, {}, "Alt+O"},
        {"ButtonPeakHoldReset", QAccessible::Button, "リセット", peakHold, {}, "Alt+E"},
        {"GroupBox4", QAccessible::Grouping, "ピーク値", none},
        {"Label1", QAccessible::StaticText, "最大値", peaks},
        {"Label2", QAccessible::StaticText, "最小値", peaks},
        {"EditMax", QAccessible::EditableText, "最大値", {"最大値", "ピーク値"}},
        {"EditMin", QAccessible::EditableText, "最小値", {"最小値", "ピーク値"}},
    };
}

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// Every interface below `root`, depth first.
void collect(QAccessibleInterface *root, QList<QAccessibleInterface *> &into)
{
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *child = root->child(i)) {
            into.append(child);
            collect(child, into);
        }
    }
}

QString valueOf(QWidget *field)
{
    QAccessibleInterface *iface = accessible(field);
    return iface ? iface->text(QAccessible::Value) : QStringLiteral("<no interface>");
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void everyControlHasANameAndARole_data();
    void everyControlHasANameAndARole();
    void everyControlIsNamedAbove();
    void theWindowIsAFrame();
    void everyButtonsKeyIsItsPressBinding_data();
    void everyButtonsKeyIsItsPressBinding();
    void pressActionIsAClick();
    void interfacesMadeEarlierAreReplaced();
    void fieldsReadAfterATick_data();
    void fieldsReadAfterATick();

private:
    std::unique_ptr<WindowFixture> f;
};

void TestAccessibility::everyControlHasANameAndARole_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("key");
    for (const Control &c : controls())
        QTest::newRow(c.objectName)
            << QString(c.objectName) << c.role << c.name << c.labels << c.description << c.key;
}

void TestAccessibility::everyControlHasANameAndARole()
{
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QStringList, labels);
    QFETCH(QString, description);
    QFETCH(QString, key);

    auto *widget = f->form->findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *iface = accessible(widget);
    QVERIFY(iface && iface->isValid());
    QCOMPARE(iface->object(), widget);
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QStringList labelledBy;
    for (const auto &[label, relation] : iface->relations(QAccessible::Label))
        labelledBy << label->text(QAccessible::Name);
    QCOMPARE(labelledBy, labels);
    if (!key.isEmpty()) {
        QVERIFY2(widget->toolTip().endsWith(" (" + key + ")"), qPrintable(widget->toolTip()));
        description = widget->toolTip();
    }
    QCOMPARE(iface->text(QAccessible::Description), description);

    // A screen reader finds it by walking down from the application.
    QAccessibleInterface *application = accessible(qApp);
    QVERIFY(application);
    QList<QAccessibleInterface *> tree;
    collect(application, tree);
    QAccessibleInterface *window = accessible(f->form.get());
    QVERIFY(tree.contains(window));
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("KVT3 Demo"));
    QVERIFY2(tree.contains(iface), "not reachable from the application's interface");
}

// A control the window gains must be named, and named in the table above.
void TestAccessibility::everyControlIsNamedAbove()
{
    QStringList listed;
    for (const Control &c : controls())
        listed << QString(c.objectName);

    int seen = 0;
    for (QWidget *w : f->ownControls()) {
        ++seen;
        QVERIFY2(listed.contains(w->objectName()),
                 qPrintable(QStringLiteral("%1 \"%2\" is not in the table")
                                .arg(w->metaObject()->className(), w->objectName())));
        QVERIFY2(!accessible(w)->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
    }
    QCOMPARE(seen, listed.size());
}

// A screen reader finds a window to read the title of, and learns when it
// becomes the active one.
void TestAccessibility::theWindowIsAFrame()
{
    QAccessibleInterface *window = accessible(f->form.get());
    QVERIFY(window && window->isValid());
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("KVT3 Demo"));
    QCOMPARE(window->parent(), accessible(qApp));
    f->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f->form.get()));
    QVERIFY(window->state().active);
}

void TestAccessibility::everyButtonsKeyIsItsPressBinding_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    for (const Control &c : controls())
        if (!c.key.isEmpty())
            QTest::newRow(c.objectName) << QString(c.objectName) << c.key;
}

// Enabled or not: a screen reader tells the key of a button before it can be
// used, as it tells that the button is unavailable.
void TestAccessibility::everyButtonsKeyIsItsPressBinding()
{
    QFETCH(QString, control);
    QFETCH(QString, key);
    auto *button = f->form->findChild<QAbstractButton *>(control);
    QVERIFY(button);
    for (const bool connected : {false, true}) {
        if (connected)
            QVERIFY(f->connect());
        QAccessibleInterface *iface = accessible(button);
        QAccessibleActionInterface *actions = iface->actionInterface();
        QVERIFY(actions);
        const QStringList names = actions->actionNames();
        QVERIFY(!names.isEmpty());
        QCOMPARE(names.first(), QAccessibleActionInterface::pressAction());
        QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList{key});
        QCOMPARE(iface->state().disabled, !button->isEnabled());
    }
}

// The press action clicks, after the request has returned; a disabled button
// ignores it.
void TestAccessibility::pressActionIsAClick()
{
    const QString press = QAccessibleActionInterface::pressAction();
    accessible(f->form->ButtonShiftON)->actionInterface()->doAction(press);
    accessible(f->form->CheckBtn)->actionInterface()->doAction(press);
    QCOMPARE(f->status(), StatusText::ChoosePort);
    QVERIFY(QTest::qWaitFor([&] { return f->status() == StatusText::connected(); },
                            WindowFixture::CeilingMs));
    QCOMPARE(f->unit->commands(), QList<QByteArray>({"?", "U?", "V?"}));

    accessible(f->form->ButtonShiftON)->actionInterface()->doAction(press);
    QVERIFY(QTest::qWaitFor([&] { return f->status() == StatusText::ShiftOn; },
                            WindowFixture::CeilingMs));
    QCOMPARE(f->unit->commands(), QList<QByteArray>({"?", "U?", "V?", "ZS"}));
}

// With a screen reader on from the start, Qt makes interfaces while the
// window is being built, before the window's own are installed.
void TestAccessibility::interfacesMadeEarlierAreReplaced()
{
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("終了"), &window);
    button->setObjectName(QStringLiteral("QuitBtn"));
    QAccessibleInterface *early = accessible(button);
    QVERIFY(early);
    QVERIFY(accessible(&window));
    QCOMPARE(accessible(&window)->role(), QAccessible::Client);
    QVERIFY(!early->actionInterface()
                 ->keyBindingsForAction(QAccessibleActionInterface::pressAction())
                 .contains("Alt+Q"));

    ButtonKeys::attach(&window);
    WindowAccessibility::install(&window);
    QCOMPARE(accessible(&window)->role(), QAccessible::Window);
    QAccessibleInterface *now = accessible(button);
    QVERIFY(now && now->isValid());
    QCOMPARE(now->text(QAccessible::Name), QStringLiteral("終了"));
    QCOMPARE(
        now->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
        QStringList{"Alt+Q"});
    QCOMPARE(now->parent(), accessible(&window));
}

void TestAccessibility::fieldsReadAfterATick_data()
{
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("min");

    QTest::newRow("healthy") << QByteArray() << StatusText::Measuring << "+0012.34"
                             << "+0020.00"
                             << "-0001.50";
    QTest::newRow("value read fails")
        << QByteArray("M") << StatusText::ValueError << ControlText::Blank << ControlText::Blank
        << ControlText::Blank;
    QTest::newRow("peak minimum read fails")
        << QByteArray("PM") << StatusText::PeakMinError << "+0012.34"
        << "+0020.00" << ControlText::Blank;
}

void TestAccessibility::fieldsReadAfterATick()
{
    QFETCH(QByteArray, failing);
    QFETCH(QString, status);
    QFETCH(QString, main);
    QFETCH(QString, max);
    QFETCH(QString, min);

    // What the window showed as it went, before the first tick.
    QString connectedStatus, mainBeforeTick;
    bool peakHold = false, timerActive = false;
    const auto shown = [&] {
        return valueOf(f->form->EditStatus) == status && valueOf(f->form->EditMain) == main
            && valueOf(f->form->EditMax) == max && valueOf(f->form->EditMin) == min;
    };
    // Only a read that fails where the row means none may run it afresh: the
    // failing read of a row ends the tick with the row's status.
    QVERIFY2(WindowFixture::runHeld(f,
                                    [&] {
                                        f->unit->answer("M", {.bytes = "+0012.34\r"});
                                        f->unit->answer("PP", {.bytes = "+0020.00\r"});
                                        f->unit->answer("PM", {.bytes = "-0001.50\r"});
                                        if (!failing.isEmpty())
                                            f->unit->answer(failing, {.bytes = "NG\r"});
                                        if (!f->connect())
                                            return false;
                                        connectedStatus = valueOf(f->form->EditStatus);
                                        WindowFixture::click(f->form->ButtonPeakHoldON);
                                        peakHold = f->form->PeakHoldActive;
                                        WindowFixture::click(f->form->ButtonStart);
                                        timerActive = f->form->Timer1->isActive();
                                        mainBeforeTick = valueOf(f->form->EditMain);
                                        // One tick: it ends with the peak minimum read, or
                                        // earlier on a failure.
                                        return QTest::qWaitFor(
                                                   [&] {
                                                       return shown()
                                                           || (!f->form->DeviceReady
                                                               && valueOf(f->form->EditStatus)
                                                                   != status);
                                                   },
                                                   WindowFixture::CeilingMs)
                                            && shown();
                                    }),
             f->checkReport().constData());
    QCOMPARE(connectedStatus, StatusText::connected());
    QVERIFY(peakHold);
    QVERIFY(timerActive);
    QCOMPARE(mainBeforeTick, ControlText::Blank);
    QCOMPARE(valueOf(f->form->EditStatus), status);
    QCOMPARE(valueOf(f->form->EditMain), main);
    QCOMPARE(valueOf(f->form->EditMax), max);
    QCOMPARE(valueOf(f->form->EditMin), min);

    // The names stay what they were: only the values change.
    QCOMPARE(accessible(f->form->EditStatus)->text(QAccessible::Name), QStringLiteral("状態"));
    QCOMPARE(accessible(f->form->EditMain)->text(QAccessible::Name), QStringLiteral("計測値"));
    QCOMPARE(accessible(f->form->EditMax)->text(QAccessible::Name), QStringLiteral("最大値"));
    QCOMPARE(accessible(f->form->EditMin)->text(QAccessible::Name), QStringLiteral("最小値"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
