#include "tint_circle.h"

#include <cmath>
#include <cstdint>

namespace
{

// Ties go to the even neighbour, as the rest of the system rounds.
uint8_t roundChannel(float value)
{
    const float r = std::nearbyint(value); // default rounding mode: to nearest, ties to even
    return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

} // namespace

void TintCircle(QImage& image, QColor ring, float factor, bool whiteCore)
{
    const int w = image.width();
    const int h = image.height();
    // The scale factor divides by width - 1: a 1-pixel control stays untinted.
    if (w < 2 || h < 2)
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);

    const float sx = 2.0f / static_cast<float>(w - 1);
    const float sy = 2.0f / static_cast<float>(h - 1);
    const float ringRgb[3] = {static_cast<float>(ring.blue()), static_cast<float>(ring.green()),
                              static_cast<float>(ring.red())};
    const float innerWeight = 0.16f;

    for (int y = 0; y < h; ++y) {
        uint8_t* row = image.scanLine(y);
        const float v = static_cast<float>(y) * sy - 1.0f;
        for (int x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) * sx - 1.0f;
            const float e = u * u + v * v;
            if (e >= 1.0f)
                continue;
            float weight;
            const bool inRing = e >= 0.5929f;
            if (!inRing) {
                weight = innerWeight;
            } else {
                const float r = std::sqrt(e);
                weight = 1.0f - 8.0f * std::fabs(r - 0.875f);
            }
            uint8_t* px = row + 4 * x; // blue, green, red, fourth byte
            bool baseWhite = false;
            if (whiteCore && inRing) {
                weight = 2.0f * weight;
                if (weight > 1.0f) {
                    baseWhite = true;
                    weight = 2.0f - weight;
                }
            }
            const float wgt = weight * factor;
            for (int c = 0; c < 3; ++c) {
                const float base = baseWhite ? 255.0f : static_cast<float>(px[c]);
                px[c] = roundChannel(base * (1.0f - wgt) + ringRgb[c] * wgt);
            }
            if (baseWhite)
                px[3] = 0;
        }
    }
}
