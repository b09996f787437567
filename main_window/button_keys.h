#pragma once

#include <QKeySequence>
#include <QString>

#include <span>

class QAbstractButton;
class QWidget;

// A key for every button of the window. Most buttons have no tab stop, and
// their captions and the layout stay as they are, so the key is a window
// shortcut of its own: it presses the button as a click does (nothing while
// the button is disabled; the one-exchange-at-a-time rule of a click), it is
// named in the button's tooltip, and it is the key binding of the button's
// accessible press action.
namespace ButtonKeys {

struct Key
{
    const char *button; // object name
    QKeyCombination key;
    const char *toolTip; // what the button does, in English, marked for translation;
                         // the key is added to it
};

// Every keyed button, in the window's order. The texts of the tooltips live
// here and nowhere else.
std::span<const Key> keys();

// Gives the buttons of `window` their keys and tooltips.
void attach(QWidget *window);

// The key given to `button` by attach(), or an empty sequence.
QKeySequence keyOf(const QAbstractButton *button);

// The tooltip of a keyed button: what it does, and its key.
QString toolTip(const Key &key);

// What a key press does: a click on `button`, if it is enabled.
void press(QAbstractButton *button);

} // namespace ButtonKeys
