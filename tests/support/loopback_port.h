#pragma once

#include <cstdint>

// A loopback port where nothing listens: bound, read and given back, so a
// connection to 127.0.0.1 on it is refused.
uint16_t ClosedLoopbackPort();
