#include "image_control_accessible.h"

#include "image_control.h"

namespace
{

QAccessible::Role roleOf(const TImageControl* control)
{
    return control->Checkable() ? QAccessible::CheckBox : QAccessible::Graphic;
}

} // namespace

TImageControlAccessible::TImageControlAccessible(TImageControl* control)
    : QAccessibleWidget(control, roleOf(control))
{
}

TImageControl* TImageControlAccessible::Control() const
{
    return static_cast<TImageControl*>(widget());
}

QAccessible::State TImageControlAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    if (Control()->Checkable()) {
        s.checkable = true;
        s.checked = Control()->Checked();
    }
    return s;
}

QStringList TImageControlAccessible::actionNames() const
{
    return Control()->Checkable() ? QStringList{toggleAction()} : QStringList();
}

void TImageControlAccessible::doAction(const QString& actionName)
{
    if (actionName == toggleAction() && Control()->Checkable())
        Control()->Toggle();
}

QAccessibleInterface* TImageControlAccessible::Create(const QString& className, QObject* object)
{
    if (className == QLatin1String("TImageControl") && object && object->isWidgetType())
        return new TImageControlAccessible(static_cast<TImageControl*>(object));
    return nullptr;
}
