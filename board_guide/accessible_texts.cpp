/*
 * Turns a line list or a bit number into one display string.
 */
#include "accessible_texts.h"

QString HighlightDescription(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

QString BitPictureName(int bit)
{
    return QStringLiteral("IDO %1").arg(bit);
}
