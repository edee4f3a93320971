#pragma once

// One line per event that matters (broker connected or lost, board online or
// offline, refused command) on standard output, for the journal. Lines from
// several threads never mix; a thread of its own writes and flushes them as
// they come, so that a slow reader never holds up the caller.

#include "log_text.h"

#include <string>

namespace bridge
{

// Control characters in `line` are written escaped (LogSafe).
void LogEvent(const std::string& line);
// Waits until every line so far was written (before the program ends).
void FlushEvents();

} // namespace bridge
