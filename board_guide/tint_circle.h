#pragma once

#include <QColor>
#include <QImage>

// Tints the ellipse inscribed in a 32-bit image with a ring of the given
// colour, as the highlight circles look. `factor` is the tint strength; a white
// core makes the ring fade to white at radius 0.875 (the bright look).
// Images narrower or lower than 2 pixels are left as they are.
void TintCircle(QImage& image, QColor ring, float factor, bool whiteCore);
