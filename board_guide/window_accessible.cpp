#include "window_accessible.h"

#include <QWidget>

namespace
{
const char* const ExposedProperty = "accessibleAsWindow";
}

TWindowAccessible::TWindowAccessible(QWidget* window)
    : QAccessibleWidget(window, QAccessible::Window)
{
}

void TWindowAccessible::Expose(QWidget* window)
{
    window->setProperty(ExposedProperty, true);
    // A second call changes nothing.
    QAccessible::installFactory(&TWindowAccessible::Create);
}

QAccessibleInterface* TWindowAccessible::Create(const QString& className, QObject* object)
{
    // Asked once per class up the chain: answer for the object's own class only.
    if (!object || !object->isWidgetType() || !object->property(ExposedProperty).toBool() ||
        className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    return new TWindowAccessible(static_cast<QWidget*>(object));
}
