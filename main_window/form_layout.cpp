/*
 * Builds the main window's fixed geometry and fonts: setUpForm sets the window's frame, size and
 * base font, and each control helper creates a widget on the parent, then names and places it by
 * pixel rectangle through place(); untabbedButton builds on button.
 */
#include "form_layout.h"

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace FormLayout {

void setUpForm(QWidget *form, const QString &title)
{
    form->setWindowTitle(title);
    // CustomizeWindowHint with only the title, system menu and close hints leaves out the minimise
    // and maximise buttons.
    form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                         | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    form->setFixedSize(ClientWidth, ClientHeight);
    // The Button role gives the dialog colour; autofill is needed for that background to be
    // painted.
    form->setBackgroundRole(QPalette::Button);
    form->setAutoFillBackground(true);
    form->setFont(pGothic(12));
}

QFont pGothic(int pixelSize)
{
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(pixelSize);
    return font;
}

QFont gothic(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("ＭＳ ゴシック"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int left, int top,
                    int width, int height)
{
    auto *b = place(new QPushButton(text, parent), name, left, top, width, height);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QPushButton *untabbedButton(QWidget *parent, const char *name, const QString &text, int left,
                            int top, int width, int height)
{
    auto *b = button(parent, name, text, left, top, width, height);
    b->setFocusPolicy(Qt::ClickFocus);
    return b;
}

QLineEdit *edit(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    return place(new QLineEdit(parent), name, left, top, width, height);
}

} // namespace FormLayout
