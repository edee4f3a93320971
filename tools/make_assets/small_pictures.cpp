/*
 * Draws small pictures in memory and returns them as images, leaving the writing to the caller.
 * The jack symbol goes through an antialiasing QPainter and contains text, so its pixels depend on
 * the installed fonts. The level tile is computed pixel by pixel with no painter, first the
 * bevelled face and then the symbol over it.
 */
#include "small_pictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

QImage DrawPowerJackSymbol()
{
    constexpr int W = 112, H = 48;
    QImage image(W, H, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    font.setBold(true);
    font.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(font);
    p.setPen(Qt::black);

    const QPointF centre(56.0, 24.0);
    const double sleeveRadius = 11.0;
    const QRectF gndBox(1, 0, 30, H);
    const QRectF plusBox(W - 36, 0, 35, H);
    p.drawText(gndBox, Qt::AlignLeft | Qt::AlignVCenter, "GND");
    p.drawText(plusBox, Qt::AlignRight | Qt::AlignVCenter, "+12V");
    // The measured text bounds, not the boxes, set where the lines begin and end, so the gaps hold
    // for other font widths.
    const QRectF gndText = p.boundingRect(gndBox, Qt::AlignLeft | Qt::AlignVCenter, "GND");
    const QRectF plusText = p.boundingRect(plusBox, Qt::AlignRight | Qt::AlignVCenter, "+12V");

    // Lines on whole-pixel rows so they stay crisp: two pixels thick, rows 23 and 24.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // Stops at the sleeve, while the next line runs on to the centre pin. If the text ended at x =
    // 27, this one would start at 29 and be 16 wide, ending at 45.
    p.drawRect(QRectF(gndText.right() + 2, 23, centre.x() - sleeveRadius - gndText.right() - 2, 2));
    p.drawRect(QRectF(centre.x(), 23, plusText.left() - 2 - centre.x(), 2));

    // The sleeve as an open circle, the centre pin as a filled dot.
    p.setPen(QPen(Qt::black, 2.0));
    p.setBrush(Qt::NoBrush);
    // The 2-pixel pen straddles the radius, so the ring covers radii 10 to 12.
    p.drawEllipse(centre, sleeveRadius, sleeveRadius);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(centre, 3.5, 3.5);
    // Painting must be finished before the image is converted.
    p.end();
    return image.convertToFormat(QImage::Format_Grayscale8);
}

QImage DrawLevelPicture(bool onSymbol)
{
    constexpr int N = 24;
    const QRgb face = qRgb(132, 132, 132);
    const QRgb light = qRgb(198, 198, 198);
    const QRgb dark = qRgb(66, 66, 66);
    QImage image(N, N, QImage::Format_RGB32);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            QRgb c = face;
            const bool inLight = x < 2 || y < 2;
            const bool inDark = x >= N - 2 || y >= N - 2;
            // Both hold only in the top right and bottom left 2 by 2 blocks: (22, 0) sums to 22
            // and is light, (23, 0) sums to 23 and is dark.
            if (inLight && inDark)
                c = (x + y < N - 1) ? light : dark; // corner blocks split on the diagonal
            else if (inLight)
                c = light;
            else if (inDark)
                c = dark;
            image.setPixel(x, y, c);
        }
    }
    image.setPixel(0, 0, qRgb(255, 255, 255));
    image.setPixel(N - 1, N - 1, qRgb(0, 0, 0));

    // Symbol pixels are decided by the pixel centre, so both shapes are exactly
    // symmetric about the tile's centre (12, 12).
    const double c = N / 2.0;
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // Column 11 gives -0.5 and column 12 gives 0.5.
            const double dx = x + 0.5 - c, dy = y + 0.5 - c;
            if (onSymbol) {
                // Covers columns 4 to 19 and rows 10 to 13, clear of the bevel.
                const bool horizontal = std::fabs(dx) < 8 && std::fabs(dy) < 2;
                const bool vertical = std::fabs(dy) < 8 && std::fabs(dx) < 2;
                if (horizontal || vertical)
                    image.setPixel(x, y, qRgb(255, 0, 0));
            } else {
                const double d = std::sqrt(dx * dx + dy * dy);
                // Pixel (19, 12) lies about 7.5 from the centre and turns black; (12, 12), at 0.7,
                // keeps the face colour.
                if (d <= 8.0 && d >= 4.0)
                    image.setPixel(x, y, qRgb(0, 0, 0));
            }
        }
    }
    return image;
}
