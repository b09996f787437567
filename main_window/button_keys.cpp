#include "button_keys.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QShortcut>
#include <QWidget>

namespace ButtonKeys {

namespace {

// Alt and one letter: what a button's mnemonic would be, without the
// underlined letter a mnemonic needs in its caption. GNOME, KDE Plasma, Xfce,
// MATE and Cinnamon bind Alt only with function keys, Tab, Space, Escape and
// the grave key, and Orca uses its own modifier; the window's edits and lists
// take no Alt+letter.
constexpr Key Table[] = {
    {"QuitBtn", Qt::ALT | Qt::Key_Q, QT_TRANSLATE_NOOP("ButtonKeys", "Quit")},
    {"CheckBtn", Qt::ALT | Qt::Key_C, QT_TRANSLATE_NOOP("ButtonKeys", "Connection check")},
    {"ButtonStart", Qt::ALT | Qt::Key_M,
     QT_TRANSLATE_NOOP("ButtonKeys", "Start or stop measurement")},
    {"ButtonShiftON", Qt::ALT | Qt::Key_Z,
     QT_TRANSLATE_NOOP("ButtonKeys", "Set the temporary zero shift")},
    {"ButtonShiftOFF", Qt::ALT | Qt::Key_X,
     QT_TRANSLATE_NOOP("ButtonKeys", "Release the temporary zero shift")},
    {"ButtonReadSetting", Qt::ALT | Qt::Key_R,
     QT_TRANSLATE_NOOP("ButtonKeys", "Read the measurement rate")},
    {"ButtonWriteSetting", Qt::ALT | Qt::Key_W,
     QT_TRANSLATE_NOOP("ButtonKeys", "Write the measurement rate chosen in the list")},
    {"ButtonPeakHoldON", Qt::ALT | Qt::Key_P, QT_TRANSLATE_NOOP("ButtonKeys", "Start peak hold")},
    {"ButtonPeakHoldOFF", Qt::ALT | Qt::Key_O, QT_TRANSLATE_NOOP("ButtonKeys", "Stop peak hold")},
    {"ButtonPeakHoldReset", Qt::ALT | Qt::Key_E,
     QT_TRANSLATE_NOOP("ButtonKeys", "Reset the held peak values")},
};

constexpr char KeyProperty[] = "kvt3ButtonKey";

} // namespace

std::span<const Key> keys()
{
    return Table;
}

QString toolTip(const Key &key)
{
    // The program's own words, in the user's language; the key as Qt names it.
    return QStringLiteral("%1 (%2)").arg(QCoreApplication::translate("ButtonKeys", key.toolTip),
                                         QKeySequence(key.key).toString(QKeySequence::NativeText));
}

void attach(QWidget *window)
{
    for (const Key &key : keys()) {
        auto *button = window->findChild<QAbstractButton *>(QLatin1String(key.button));
        Q_ASSERT(button);
        if (!button)
            continue;
        button->setProperty(KeyProperty, QKeySequence(key.key));
        button->setToolTip(toolTip(key));
        auto *shortcut = new QShortcut(QKeySequence(key.key), window);
        shortcut->setContext(Qt::WindowShortcut);
        // A held key would press the button again and again; a mouse cannot.
        shortcut->setAutoRepeat(false);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] { press(button); });
    }
}

QKeySequence keyOf(const QAbstractButton *button)
{
    return button ? button->property(KeyProperty).value<QKeySequence>() : QKeySequence();
}

void press(QAbstractButton *button)
{
    // click() emits clicked() as the mouse does, so the window's own routing
    // of clicks (its exchange gate) applies unchanged.
    if (button->isEnabled())
        button->click();
}

} // namespace ButtonKeys
