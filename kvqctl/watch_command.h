#pragma once

// watch: polls one board and prints its outputs and status at the start and
// at every change, until SIGINT or SIGTERM.

#include "output_lines.h"

#include <cstdint>
#include <string>

namespace kvqctl
{

// Blocks SIGINT and SIGTERM for the calling thread (call before any other
// thread starts) so that the poll loop takes them as events.
void BlockStopSignals();

// Returns 0 when stopped by a signal, 1 when the board could not be reached
// or the connection broke (after printing the error line).
int RunWatch(TOutputForm form, const std::string& host, uint32_t intervalMs);

} // namespace kvqctl
