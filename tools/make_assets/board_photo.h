#pragma once

#include <QImage>

// Width and height of the photograph in pixels.
constexpr int BoardPhotoWidth = 600;
constexpr int BoardPhotoHeight = 536;

// Renders the top view of the board as a photograph-like RGB32 image.
QImage RenderBoardPhoto();
