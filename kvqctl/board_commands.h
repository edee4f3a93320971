#pragma once

// What kvqctl does with one board, given checked arguments: connect, one or
// two requests, disconnect. Each returns the result line or the errno value;
// they run on the host runner's threads (the library is thread-safe).

#include "host_runner.h"
#include "output_lines.h"
#include "text_parse.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvqctl
{

THostResult InfoCommand(TOutputForm form, const std::string& host);
THostResult ReadCommand(TOutputForm form, const std::string& host);
THostResult WriteCommand(TOutputForm form, const std::string& host, uint8_t value);
// Reads the outputs, applies the changes, writes the result.
THostResult WriteBitsCommand(TOutputForm form, const std::string& host,
                             const std::vector<TBitChange>& changes);
THostResult SetNetCommand(TOutputForm form, const std::string& host, const std::string& ip,
                          const std::string& mask, const std::string& gateway);
// safeByte < 0 keeps the board's current safe byte.
THostResult WatchdogCommand(TOutputForm form, const std::string& host, uint32_t timeoutMs,
                            int safeByte);

} // namespace kvqctl
