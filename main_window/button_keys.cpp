#include "button_keys.h"

#include <QAbstractButton>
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
    {"QuitBtn", Qt::ALT | Qt::Key_Q, "Quit"},
    {"CheckBtn", Qt::ALT | Qt::Key_C, "Connection check"},
    {"ButtonStart", Qt::ALT | Qt::Key_M, "Start or stop measurement"},
    {"ButtonShiftON", Qt::ALT | Qt::Key_Z, "Set the temporary zero shift"},
    {"ButtonShiftOFF", Qt::ALT | Qt::Key_X, "Release the temporary zero shift"},
    {"ButtonReadSetting", Qt::ALT | Qt::Key_R, "Read the measurement rate"},
    {"ButtonWriteSetting", Qt::ALT | Qt::Key_W, "Write the measurement rate chosen in the list"},
    {"ButtonPeakHoldON", Qt::ALT | Qt::Key_P, "Start peak hold"},
    {"ButtonPeakHoldOFF", Qt::ALT | Qt::Key_O, "Stop peak hold"},
    {"ButtonPeakHoldReset", Qt::ALT | Qt::Key_E, "Reset the held peak values"},
};

constexpr char KeyProperty[] = "kvt3ButtonKey";

} // namespace

std::span<const Key> keys()
{
    return Table;
}

QString toolTip(const Key &key)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(key.toolTip),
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
