#pragma once

#include <QRect>

class QPainter;

// The two-position screw terminal of the power panel, in shades of grey, drawn
// into the client rectangle r. Rectangles and ellipses exclude their right and
// bottom edges and lines their end point.
void DrawPowerTerminal(QPainter& painter, const QRect& r);

// One screw head of radius s centred on (x, y), with the present pen as outline.
void DrawScrewHead(QPainter& painter, int x, int y, float s);
