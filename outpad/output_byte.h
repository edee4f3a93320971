#pragma once

#include <QString>

#include <cstdint>

// The output byte's text: exactly two upper-case hexadecimal digits ("0A", "FF").
QString ByteText(uint8_t value);

// `value` with bit `bit` (0..7) flipped.
uint8_t ToggleBit(uint8_t value, int bit);
