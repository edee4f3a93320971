#pragma once

#include <QImage>
#include <QString>

// Writes an opaque image as a progressive three-component JPEG through libjpeg.
bool WriteProgressiveJpeg(const QImage& image, const QString& path, int quality, QString* error);

// Writes a grey image as an 8-bit BMP with a full 256-entry grey palette
// (index n is grey n), bottom-up rows, no compression.
bool WriteGreyIndexedBmp(const QImage& grey, const QString& path, QString* error);
