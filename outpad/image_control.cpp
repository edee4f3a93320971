#include "image_control.h"

#include "image_control_accessible.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>

TImageControl::TImageControl(QWidget* parent) : QWidget(parent)
{
    // Before any interface for a picture is asked for; a second call changes nothing.
    QAccessible::installFactory(&TImageControlAccessible::Create);
}

void TImageControl::SetChecked(bool value)
{
    if (checked == value)
        return;
    checked = value;
    if (checkable) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void TImageControl::Toggle()
{
    if (OnMouseDown)
        OnMouseDown(this, Qt::LeftButton, QPoint(width() / 2, height() / 2));
}

void TImageControl::SetPicture(const QPixmap& value)
{
    picture = value;
    update();
}

void TImageControl::paintEvent(QPaintEvent*)
{
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture);
}

void TImageControl::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown)
        OnMouseDown(this, event->button(), event->position().toPoint());
}

// Qt reports the second press of a double click as a double click only.
void TImageControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}
