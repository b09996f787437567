#pragma once

#include <QAccessibleWidget>

class QAbstractButton;

// What a screen reader sees of a button with a key (ButtonKeys): a push
// button named by its caption, whose press action has that key as its binding.
// Qt's own button interface takes the binding from the button's mnemonic,
// which a caption without an underlined letter does not have, and offers no
// action at all while the button is disabled; this one always offers the
// press action, so its key can be read before the button is enabled.
class KeyedButtonAccessible : public QAccessibleWidget
{
public:
    explicit KeyedButtonAccessible(QAbstractButton *button);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QAbstractButton *button() const;
};
