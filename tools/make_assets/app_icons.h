#pragma once

#include <QImage>
#include <QString>
#include <QVector>

// The application icons for the desktop's menu, square, with transparency.
// Both are drawn on a 256-unit grid scaled to the requested edge, so every
// size shows the same picture.

// settings: a green board with a yellow and a blue highlight ring.
QImage DrawSettingsIcon(int size);

// outpad: eight output tiles in two rows, some switched on.
QImage DrawOutpadIcon(int size);

// The hicolor theme sizes the icons are written at.
QVector<int> AppIconSizes();

// Writes both icons at every size under folder/hicolor/NxN/apps/, named
// after the desktop entries (org.kvq7720.Settings.png, org.kvq7720.Outpad.png).
bool WriteAppIcons(const QString& folder, QString* error);
