#include "alert_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace
{

class AlertAccessible : public QAccessibleWidget
{
public:
    explicit AlertAccessible(TAlertLabel* label)
        : QAccessibleWidget(label, QAccessible::AlertMessage)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const TAlertLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

TAlertLabel::TAlertLabel(QWidget* parent) : QLabel(parent)
{
    // Before any interface for the label is asked for; a second call changes nothing.
    QAccessible::installFactory(&TAlertLabel::CreateAccessible);
}

void TAlertLabel::ShowAlert(const QString& text)
{
    const bool shown = isVisible();
    setText(text);
    show();
    // Already showing: showing it again is what makes the new reason heard.
    if (shown) {
        QAccessibleEvent event(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&event);
    }
}

QAccessibleInterface* TAlertLabel::CreateAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("TAlertLabel") && object && object->isWidgetType())
        return new AlertAccessible(static_cast<TAlertLabel*>(object));
    return nullptr;
}
