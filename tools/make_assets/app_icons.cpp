/*
 * Paints two square icons with QPainter and saves them as PNG files in a tree of size folders.
 * Canvas makes a transparent image and binds the caller's painter to it with a 256-unit scale, so
 * both drawing functions use one set of coordinates for any size; they end the painter before
 * handing the image back. WriteAppIcons walks the sizes, redraws both pictures for each and stops
 * at the first failure.
 */
#include "app_icons.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>

namespace
{

QImage Canvas(int size, QPainter* p)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    p->begin(&image);
    p->setRenderHint(QPainter::Antialiasing);
    // For size 16 the factor is 0.0625, so the 224-unit board comes out 14 pixels wide.
    p->scale(size / 256.0, size / 256.0);
    return image;
}

// A ring thick enough to stay visible at 16 pixels (about two pixels there).
void DrawRing(QPainter* p, QPointF centre, double radius, QColor colour)
{
    p->setBrush(QColor(colour.red(), colour.green(), colour.blue(), 90));
    p->setPen(QPen(colour, 26.0));
    p->drawEllipse(centre, radius, radius);
}

} // namespace

QImage DrawSettingsIcon(int size)
{
    QPainter p;
    QImage image = Canvas(size, &p);

    // The board, a little inset so that the rings may stand over its edge.
    p.setPen(QPen(QColor(18, 70, 34), 8.0));
    p.setBrush(QColor(34, 122, 58));
    p.drawRoundedRect(QRectF(16, 40, 224, 176), 20, 20);

    // The output connector along the top and the network socket on the right.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(40, 56, 120, 40));
    p.setBrush(QColor(196, 196, 204));
    p.drawRect(QRectF(170, 120, 56, 64));
    p.setBrush(QColor(60, 60, 66));
    p.drawRect(QRectF(184, 140, 28, 30));

    DrawRing(&p, QPointF(96, 150), 44, QColor(255, 204, 0));
    DrawRing(&p, QPointF(198, 76), 30, QColor(40, 110, 230));
    // p was declared before image and would be destroyed after it; ending it here detaches it
    // while the image still exists.
    p.end();
    return image;
}

QImage DrawOutpadIcon(int size)
{
    QPainter p;
    QImage image = Canvas(size, &p);

    p.setPen(QPen(QColor(60, 60, 60), 8.0));
    p.setBrush(QColor(170, 170, 170));
    p.drawRoundedRect(QRectF(8, 36, 240, 184), 24, 24);

    // Bits 7..0 of 0x5A: the top row holds bits 7 to 4, the bottom row 3 to 0.
    const int byte = 0x5A;
    for (int i = 0; i < 8; ++i) {
        // The shift takes the highest bit first: 0x5A is 0101 1010, so the second and fourth tiles
        // light up on top and the first and third below.
        const bool on = (byte >> (7 - i)) & 1;
        const QRectF tile(24 + (i % 4) * 54, 52 + (i / 4) * 80, 46, 72);
        p.setPen(Qt::NoPen);
        p.setBrush(on ? QColor(214, 30, 30) : QColor(70, 70, 70));
        p.drawRoundedRect(tile, 8, 8);
        if (on) {
            p.setBrush(Qt::white);
            p.drawRect(QRectF(tile.center().x() - 15, tile.center().y() - 5, 30, 10));
            p.drawRect(QRectF(tile.center().x() - 5, tile.center().y() - 15, 10, 30));
        }
    }
    p.end();
    return image;
}

QVector<int> AppIconSizes()
{
    return {16, 22, 24, 32, 48, 64, 128, 256};
}

bool WriteAppIcons(const QString& folder, QString* error)
{
    for (int size : AppIconSizes()) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(folder).arg(size);
        if (!QDir().mkpath(dir)) {
            *error = "cannot create " + dir;
            return false;
        }
        const QString settings = dir + "/org.kvq7720.Settings.png";
        const QString outpad = dir + "/org.kvq7720.Outpad.png";
        // The second save is skipped when the first fails, and the message names both paths either
        // way. Sizes written before a failure stay on disk.
        if (!DrawSettingsIcon(size).save(settings, "PNG") ||
            !DrawOutpadIcon(size).save(outpad, "PNG")) {
            *error = "cannot write " + settings + " or " + outpad;
            return false;
        }
    }
    return true;
}
