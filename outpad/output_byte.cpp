/*
 * Formats the output byte as hex text and flips single bits.
 */
#include "output_byte.h"

QString ByteText(uint8_t value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

uint8_t ToggleBit(uint8_t value, int bit)
{
    return static_cast<uint8_t>(value ^ (1u << bit));
}
