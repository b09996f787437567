#include "status_label.h"

#include <QApplication>
#include <QPainter>

#include <cmath>

StatusLabel::StatusLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    m_laidOut.setTextFormat(Qt::PlainText);
}

QSize StatusLabel::sizeHint() const
{
    // One line of plain text is as high as the font's line, whatever it says.
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right() + 2 * margin(),
                 fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin());
}

QSize StatusLabel::minimumSizeHint() const
{
    return sizeHint();
}

void StatusLabel::paintEvent(QPaintEvent *event)
{
    if (textInteractionFlags() != Qt::NoTextInteraction) {
        QLabel::paintEvent(event);
        return;
    }
    if (m_laidOut.text() != text()) {
        m_laidOut.setText(text());
        m_laidOut.prepare(QTransform(), font());
    }
    // Left and centred as the selectable label's document is: half the room
    // left above, rounded down.
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const double above = std::floor(std::max((room.height() - m_laidOut.size().height()) / 2, 0.0));
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawStaticText(QPointF(room.left(), room.top() + above), m_laidOut);
}

void StatusLabel::enterEvent(QEnterEvent *event)
{
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    QLabel::enterEvent(event);
}

void StatusLabel::leaveEvent(QEvent *event)
{
    // A selection stays selectable, and so does the text under a context menu
    // opened on it (its opening is a leave too).
    if (!hasSelectedText() && !QApplication::activePopupWidget())
        setTextInteractionFlags(Qt::NoTextInteraction);
    QLabel::leaveEvent(event);
}

StatusField::StatusField(QLabel *label, Width width, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_width(width)
{
    m_label->setParent(this);
    m_hint = wanted();
}

QSize StatusField::wanted() const
{
    const QSize label = m_label->sizeHint();
    return m_width == Width::Fit ? label : QSize(0, label.height());
}

bool StatusField::event(QEvent *event)
{
    // The label's new text (told only while shown, so again on showing):
    // the bar only when the room needed changed.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        const QSize hint = wanted();
        if (hint != m_hint) {
            m_hint = hint;
            updateGeometry();
        }
        if (event->type() == QEvent::LayoutRequest)
            return true;
    }
    return QWidget::event(event);
}

void StatusField::resizeEvent(QResizeEvent *)
{
    m_label->setGeometry(rect());
}
