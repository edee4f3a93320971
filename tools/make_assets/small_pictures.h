#pragma once

#include <QImage>

// The power jack symbol, 112 by 48, black on white, as a grey image
// (written out as an 8-bit palette BMP).
QImage DrawPowerJackSymbol();

// The raised grey 24 by 24 tile; onSymbol false gives the black ring
// (output off), true the red plus (output on).
QImage DrawLevelPicture(bool onSymbol);
