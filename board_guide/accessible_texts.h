#pragma once

#include <QString>
#include <QStringList>

// What assistive technology reads for the parts that are painted rather than
// made of standard controls.

// The explanation of a highlight: its popup's text, the lines as the memo shows them.
QString HighlightDescription(const QStringList& lines);

// The name of an output's bit picture: "IDO 0" to "IDO 7".
QString BitPictureName(int bit);
