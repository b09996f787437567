#include "window_accessibility.h"

#include "button_keys.h"
#include "keyed_button_accessible.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace WindowAccessibility {

namespace {

constexpr char FrameProperty[] = "kvt3AccessibleFrame";

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Asked for the most derived class first: answer only for that one.
    if (className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (widget->isWindow() && widget->property(FrameProperty).toBool())
        return new QAccessibleWidget(widget, QAccessible::Window);
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (button && !ButtonKeys::keyOf(button).isEmpty())
        return new KeyedButtonAccessible(button);
    return nullptr;
}

bool isOwn(QAccessibleInterface *iface)
{
    if (dynamic_cast<KeyedButtonAccessible *>(iface))
        return true;
    return iface->role() == QAccessible::Window
        && iface->object()->property(FrameProperty).toBool();
}

// An interface made before the factory was there stays in Qt's cache for the
// object's lifetime; drop it, so that the next query makes ours.
void replaceCached(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (iface && !isOwn(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

} // namespace

void install(QWidget *window)
{
    // Factories installed later are asked first, so this one comes before
    // Qt's own, which the application installed at its start.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);

    window->setProperty(FrameProperty, true);
    replaceCached(window);
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
        if (!ButtonKeys::keyOf(button).isEmpty())
            replaceCached(button);
}

} // namespace WindowAccessibility
