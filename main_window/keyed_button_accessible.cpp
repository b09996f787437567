/*
 * Accessibility interface for a keyed button: it names the button from its accessible name or
 * caption, reports its attach() key as accelerator and press-action binding, and performs the
 * press action through ButtonKeys::press, so a screen reader's press obeys the same enabled check
 * and click routing as the key.
 */
#include "keyed_button_accessible.h"

#include "button_keys.h"

#include <QAbstractButton>

KeyedButtonAccessible::KeyedButtonAccessible(QAbstractButton *button)
    : QAccessibleWidget(button, QAccessible::Button)
{
    addControllingSignal(QStringLiteral("clicked()"));
}

QAbstractButton *KeyedButtonAccessible::button() const
{
    // The cast holds because the constructor takes only a QAbstractButton.
    return static_cast<QAbstractButton *>(widget());
}

QString KeyedButtonAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        if (!button()->accessibleName().isEmpty())
            return button()->accessibleName();
        return button()->text();
    case QAccessible::Accelerator:
        // Empty when attach() gave this button no key.
        return ButtonKeys::keyOf(button()).toString(QKeySequence::NativeText);
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State KeyedButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.pressed = button()->isDown();
    return state;
}

QStringList KeyedButtonAccessible::actionNames() const
{
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void KeyedButtonAccessible::doAction(const QString &actionName)
{
    if (actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    // Later, as the key does it: the handler may wait for the unit, and the
    // screen reader's request should have its answer first.
    QAbstractButton *b = button();
    QMetaObject::invokeMethod(
        b, [b] { ButtonKeys::press(b); }, Qt::QueuedConnection);
}

QStringList KeyedButtonAccessible::keyBindingsForAction(const QString &actionName) const
{
    const QKeySequence key = ButtonKeys::keyOf(button());
    // Other actions, or a button that attach() left without a key, get the inherited bindings.
    if (actionName != pressAction() || key.isEmpty())
        return QAccessibleWidget::keyBindingsForAction(actionName);
    // The portable form, unlike the native text given as the accelerator.
    return {key.toString()};
}
