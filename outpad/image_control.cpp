#include "image_control.h"

#include <QMouseEvent>
#include <QPainter>

TImageControl::TImageControl(QWidget* parent) : QWidget(parent) {}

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
