#pragma once

#include <QLabel>
#include <QStaticText>

// A status line text that changes a few times a second (the statistics of
// the visible range). A QLabel whose text can be selected lays it out as a
// document several times for each new text, and one that asks for room for
// its whole text relays the status bar with each one and keeps the window
// from being narrower than the text. This one asks for the height of a line
// only, and is selectable while the pointer is on it or a selection is in
// it; otherwise it draws its text laid out once, at the pixels where the
// selectable label draws it.
class StatusLabel : public QLabel
{
    Q_OBJECT
public:
    explicit StatusLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QStaticText m_laidOut;
};

// Holds one label of the status bar, so that a new text in it lays out the
// label alone instead of the whole status bar (a label asks its parent's
// layout to run again with each new text, and the status bar's asks every
// label for its size, laying each text out again). The bar is laid out again
// only when the room the label needs changes: its width with Fit (a text
// kept whole), its height with Fill (a text that takes the room left).
class StatusField : public QWidget
{
    Q_OBJECT
public:
    enum class Width { Fill, Fit };

    StatusField(QLabel *label, Width width, QWidget *parent = nullptr);

    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override { return m_hint; }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize wanted() const;

    QLabel *m_label;
    Width m_width;
    QSize m_hint;
};
