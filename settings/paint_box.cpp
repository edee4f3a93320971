/*
 * Leaves all drawing to the OnPaint callback; without one, nothing is drawn.
 */
#include "paint_box.h"

#include <QPainter>

void TPaintBox::paintEvent(QPaintEvent*)
{
    if (!OnPaint)
        return;
    QPainter canvas(this);
    OnPaint(this, canvas);
}
