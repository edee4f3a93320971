/*
 * Holds an image and its transparency flag, and emits Changed after the new state is stored.
 */
#include "picture.h"

TPicture::TPicture(QObject* parent) : QObject(parent) {}

void TPicture::Assign(const TPicture& other)
{
    graphic = other.graphic;
    transparent = other.transparent;
    emit Changed();
}

void TPicture::SetGraphic(const QImage& image)
{
    graphic = image;
    emit Changed();
}

void TPicture::Clear()
{
    // The transparency flag survives clearing.
    SetGraphic(QImage());
}

void TPicture::SetTransparent(bool value)
{
    if (transparent == value)
        return;
    transparent = value;
    emit Changed();
}
