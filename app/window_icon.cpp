#include "window_icon.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class FirstExposeWatch : public QObject
{
public:
    FirstExposeWatch(QWindow *window, const QString &iconPath)
        : QObject(window)
        , m_iconPath(iconPath)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // After the window has handled this and drawn itself, and after
            // the event loop has sent that to the X server, which it does
            // just before it sleeps: so not a zero timer.
            QTimer::singleShot(1, Qt::PreciseTimer, this, [this] {
                QApplication::setWindowIcon(QIcon(m_iconPath));
                deleteLater();
            });
        }
        return false;
    }

private:
    QString m_iconPath;
};

} // namespace

void setWindowIconOnceShown(QWidget *window, const QString &iconPath)
{
    QWindow *handle = window->windowHandle();
    if (!handle) {
        QApplication::setWindowIcon(QIcon(iconPath));
        return;
    }
    new FirstExposeWatch(handle, iconPath);
}
