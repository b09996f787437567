#pragma once

#include <QFont>
#include <QString>

class QLineEdit;
class QPushButton;
class QWidget;

// The helpers the main window is laid out with: the pixel geometry it was
// drawn with, its fonts, and each control's object name (the member's name,
// for tests and diagnostics). The bench's bare window is built with the same
// helpers, so that the floor it measures is the window's own.
namespace FormLayout {

inline constexpr int ClientWidth = 629;
inline constexpr int ClientHeight = 320;

// The fixed-size dialog-coloured window with its title bar and close box.
void setUpForm(QWidget *form, const QString &title);

// "ＭＳ Ｐゴシック" (proportional) and "ＭＳ ゴシック" (fixed) at a pixel size.
QFont pGothic(int pixelSize);
QFont gothic(int pixelSize, bool bold);

template<typename W> W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A push button that is never the default button.
QPushButton *button(QWidget *parent, const char *name, const QString &text, int left, int top,
                    int width, int height);
// The same without a tab stop: it still takes the focus when clicked.
QPushButton *untabbedButton(QWidget *parent, const char *name, const QString &text, int left,
                            int top, int width, int height);
QLineEdit *edit(QWidget *parent, const char *name, int left, int top, int width, int height);

} // namespace FormLayout
