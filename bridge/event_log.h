#pragma once

// One line per event that matters (broker connected or lost, board online or
// offline, refused command) on standard output, for the journal. Lines from
// several threads never mix, and each is flushed at once so that a reader of
// the pipe sees it when it happens.

#include "log_text.h"

#include <string>

namespace bridge
{

// Control characters in `line` are written escaped (LogSafe).
void LogEvent(const std::string& line);

} // namespace bridge
