#pragma once

#include <QFocusEvent>
#include <QLineEdit>

// The large value field. A line edit selects all its text when the focus
// comes by Tab, or moves on from a button that was just disabled; the value
// is for reading, not for editing, so it never shows a selection on focus.
class ValueDisplay : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        deselect();
    }
};
