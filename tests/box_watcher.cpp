/*
 * Polls the top-level widgets every 10 ms for visible message boxes. Each box is recorded once,
 * the optional whileShown callback is run, and then its Ok button is clicked if it has one.
 */
#include "box_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

BoxWatcher::BoxWatcher(QObject *parent)
    : QObject(parent)
{
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &BoxWatcher::poll);
    timer->start(10);
}

QStringList BoxWatcher::texts() const
{
    QStringList result;
    for (const Seen &s : m_seen)
        result << s.text;
    return result;
}

void BoxWatcher::poll()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box || !box->isVisible() || box->property("kvt3SeenByTest").toBool())
            continue;
        // The mark keeps a box that has not closed yet from being recorded again on the next poll.
        box->setProperty("kvt3SeenByTest", true);
        m_seen.append(
            {box->text(), box->windowTitle(), int(box->icon()), box->parentWidget() != nullptr});
        if (whileShown)
            whileShown();
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
    }
}
