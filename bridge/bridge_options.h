#pragma once

// kvq-bridge's command line: options, BOARD arguments and --config FILE,
// checked in full before anything connects.

#include "bridge_config.h"

namespace bridge
{

constexpr int ExitUsage = 2;

// Fills *config from the arguments and the configuration file they name
// (options given on the command line win over the file; boards of both are
// served). Returns -1 to go on, or the exit status when the program should
// end here: 0 after --help or --version, ExitUsage after an error, which it
// has printed on standard error.
int ReadCommandLine(int argc, char** argv, TBridgeConfig* config);

} // namespace bridge
