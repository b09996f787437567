// What a screen reader gets from the window: a name and a role for every
// control, reachable from the window, and the status line and the values as
// they stand after a measurement tick against a scripted unit.
//
// On the offscreen platform there is no accessibility bridge, so
// QAccessible::isActive() stays false (QAccessible::setActive() only informs
// activation observers) and no change events are delivered. The interfaces
// themselves work without activation: they are what the AT-SPI bridge reads
// when a screen reader asks.
#include "fonts.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLabel>

namespace {

struct Control
{
    const char *objectName;
    QString name;
    QAccessible::Role role;
};

// Buttons, the check box, labels and group boxes are named by their text; the
// edits and combo boxes by the label or group they belong to.
QList<Control> controls()
{
    return {
        {"QuitBtn", "終了", QAccessible::Button},
        {"CheckBtn", "接続確認", QAccessible::Button},
        {"ComboCOM", "COM番号", QAccessible::ComboBox},
        {"EditStatus", "状態", QAccessible::EditableText},
        {"CheckBox1", "38.4k Baud", QAccessible::CheckBox},
        {"EditCom", "ポート", QAccessible::EditableText},
        {"ButtonStart", "計測開始", QAccessible::Button},
        {"EditMain", "計測値", QAccessible::EditableText},
        {"GroupBox1", "一時的ゼロシフト", QAccessible::Grouping},
        {"ButtonShiftON", "シフトON", QAccessible::Button},
        {"ButtonShiftOFF", "シフト解除", QAccessible::Button},
        {"GroupBox2", "計測周波数", QAccessible::Grouping},
        {"ButtonReadSetting", "読出し", QAccessible::Button},
        {"ButtonWriteSetting", "設定", QAccessible::Button},
        {"ComboSPS", "計測周波数", QAccessible::ComboBox},
        {"GroupBox3", "ピークホールド", QAccessible::Grouping},
        {"ButtonPeakHoldON", "開始", QAccessible::Button},
        {"ButtonPeakHoldOFF", "停止", QAccessible::Button},
        {"ButtonPeakHoldReset", "リセット", QAccessible::Button},
        {"GroupBox4", "ピーク値", QAccessible::Grouping},
        {"Label1", "最大値", QAccessible::StaticText},
        {"Label2", "最小値", QAccessible::StaticText},
        {"EditMax", "最大値", QAccessible::EditableText},
        {"EditMin", "最小値", QAccessible::EditableText},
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
    void initTestCase() { installFontSubstitutions(); }
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void everyControlHasANameAndARole_data();
    void everyControlHasANameAndARole();
    void everyControlIsNamedAbove();
    void labelsNameTheirFields();
    void fieldsReadAfterATick_data();
    void fieldsReadAfterATick();

private:
    std::unique_ptr<WindowFixture> f;
};

void TestAccessibility::everyControlHasANameAndARole_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");
    for (const Control &c : controls())
        QTest::newRow(c.objectName) << QString(c.objectName) << c.name << c.role;
}

void TestAccessibility::everyControlHasANameAndARole()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QAccessible::Role, role);

    auto *widget = f->form->findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *iface = accessible(widget);
    QVERIFY(iface && iface->isValid());
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->object(), widget);

    // A screen reader finds it by walking down from the window.
    QAccessibleInterface *window = accessible(f->form.get());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("KVT3 Demo"));
    QList<QAccessibleInterface *> tree;
    collect(window, tree);
    QVERIFY2(tree.contains(iface), "not reachable from the window's interface");
}

// A control the window gains must be named, and named in the table above.
void TestAccessibility::everyControlIsNamedAbove()
{
    QStringList listed;
    for (const Control &c : controls())
        listed << QString(c.objectName);

    int seen = 0;
    for (QWidget *w : f->form->findChildren<QWidget *>()) {
        // The parts a combo box is made of are its own business.
        if (qobject_cast<QComboBox *>(w->parentWidget()) || !w->parentWidget()
            || w->window() != f->form.get())
            continue;
        if (!qobject_cast<QAbstractButton *>(w) && !qobject_cast<QLineEdit *>(w)
            && !qobject_cast<QComboBox *>(w) && !qobject_cast<QLabel *>(w)
            && !qobject_cast<QGroupBox *>(w))
            continue;
        ++seen;
        QVERIFY2(listed.contains(w->objectName()),
                 qPrintable(QStringLiteral("%1 \"%2\" is not in the table")
                                .arg(w->metaObject()->className(), w->objectName())));
        QVERIFY2(!accessible(w)->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
    }
    QCOMPARE(seen, listed.size());
}

void TestAccessibility::labelsNameTheirFields()
{
    const std::pair<QLabel *, QLineEdit *> pairs[]
        = {{f->form->Label1, f->form->EditMax}, {f->form->Label2, f->form->EditMin}};
    for (const auto &[label, field] : pairs) {
        const auto labelled = accessible(field)->relations(QAccessible::Labelled);
        bool found = false;
        for (const auto &[other, relation] : labelled)
            found = found || other->object() == label;
        QVERIFY2(found,
                 qPrintable(field->objectName() + " is not labelled by " + label->objectName()));
    }
}

void TestAccessibility::fieldsReadAfterATick_data()
{
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("min");

    QTest::newRow("healthy") << QByteArray() << "計測開始..."
                             << "+0012.34"
                             << "+0020.00"
                             << "-0001.50";
    QTest::newRow("value read fails") << QByteArray("M") << "KVT3 データ取得エラーです"
                                      << "---"
                                      << "---"
                                      << "---";
    QTest::newRow("peak minimum read fails") << QByteArray("PM") << "ピーク最小値取得エラーです"
                                             << "+0012.34"
                                             << "+0020.00"
                                             << "---";
}

void TestAccessibility::fieldsReadAfterATick()
{
    QFETCH(QByteArray, failing);
    QFETCH(QString, status);
    QFETCH(QString, main);
    QFETCH(QString, max);
    QFETCH(QString, min);

    f->unit->answer("M", {"+0012.34\r"});
    f->unit->answer("PP", {"+0020.00\r"});
    f->unit->answer("PM", {"-0001.50\r"});
    if (!failing.isEmpty())
        f->unit->answer(failing, {"NG\r"});

    QVERIFY(f->connect());
    QCOMPARE(valueOf(f->form->EditStatus),
             QStringLiteral("KVT3 ユニット接続確認できました : 1.02"));
    WindowFixture::click(f->form->ButtonPeakHoldON);
    QVERIFY(f->form->PeakHoldActive);
    WindowFixture::click(f->form->ButtonStart);
    QVERIFY(f->form->Timer1->isActive());
    QCOMPARE(valueOf(f->form->EditMain), QStringLiteral("---"));

    // One tick: it ends with the peak minimum read, or earlier on a failure.
    const QByteArray last = failing.isEmpty() ? QByteArray("PM") : failing;
    QVERIFY(QTest::qWaitFor([&] { return f->unit->count(last) >= 1; }, 3000));
    QTRY_COMPARE(valueOf(f->form->EditStatus), status);
    QTRY_COMPARE(valueOf(f->form->EditMain), main);
    QTRY_COMPARE(valueOf(f->form->EditMax), max);
    QTRY_COMPARE(valueOf(f->form->EditMin), min);

    // The names stay what they were: only the values change.
    QCOMPARE(accessible(f->form->EditStatus)->text(QAccessible::Name), QStringLiteral("状態"));
    QCOMPARE(accessible(f->form->EditMain)->text(QAccessible::Name), QStringLiteral("計測値"));
    QCOMPARE(accessible(f->form->EditMax)->text(QAccessible::Name), QStringLiteral("最大値"));
    QCOMPARE(accessible(f->form->EditMin)->text(QAccessible::Name), QStringLiteral("最小値"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
