#include "power_terminal.h"

#include <QPainter>

#include <cmath>

namespace
{

int roundEven(double v)
{
    return static_cast<int>(std::nearbyint(v)); // to nearest, ties to even
}

QPen greyPen(int level)
{
    QPen pen(QColor(level, level, level));
    pen.setWidth(0);
    pen.setCapStyle(Qt::FlatCap); // lines leave out their end point
    return pen;
}

// A rectangle given by its edges, the right and bottom one excluded, outlined and filled.
void drawFrameRect(QPainter& painter, int left, int top, int right, int bottom)
{
    painter.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
}

} // namespace

void DrawScrewHead(QPainter& painter, int x, int y, float s)
{
    painter.setBrush(QColor(192, 192, 192));
    const int r = roundEven(s);
    painter.drawEllipse(QRect(x - r, y - r, 2 * r - 1, 2 * r - 1));
    const int d = roundEven(s * 0.70710678118654752);
    painter.setPen(greyPen(255));
    painter.drawLine(x - d + 1, y + d, x + d, y - d + 1);
    painter.setPen(greyPen(128));
    painter.drawLine(x - d, y + d - 1, x + d - 1, y - d);
}

void DrawPowerTerminal(QPainter& painter, const QRect& r)
{
    const int left = r.left();
    const int top = r.top();
    const int right = r.left() + r.width(); // exclusive edges
    const int bottom = r.top() + r.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.setPen(greyPen(56));
    painter.setBrush(QColor(64, 64, 64));
    drawFrameRect(painter, left, top, right, bottom);

    const float s = static_cast<float>(left + right) / 6.0f; // screw radius
    const int cx = roundEven((left + right) * 0.5);

    // A lighter strip along the left fifth, over the outline.
    const int stripRight = roundEven(left * 0.8 + right * 0.2);
    painter.fillRect(QRect(left, top, stripRight - left, bottom - top), QColor(72, 72, 72));

    painter.setBrush(Qt::black);
    const int b = roundEven(((right - cx) - s) * 0.25);
    drawFrameRect(painter, right - 3 * b, top + b, right - b, bottom - b);

    painter.setPen(greyPen(128));
    DrawScrewHead(painter, cx, roundEven(top * 0.75 + bottom * 0.25), s);
    DrawScrewHead(painter, cx, roundEven(top * 0.25 + bottom * 0.75), s);
    painter.restore();
}
