#pragma once

// The emulator's stored network settings: a small text file
//   ip=127.0.0.2
//   mask=255.0.0.0
//   gateway=0.0.0.0
// written atomically (temporary file, fsync, rename, fsync of the folder),
// so a crash leaves either the old or the new file, never half of one.

#include "board_core.h"

#include <string>

enum class StateLoad { Loaded, Missing, Corrupt };

// Reads settings from `path`. Missing: no such file. Corrupt: unreadable,
// malformed, or settings that fail vcn_check_network; `problem` says why.
StateLoad LoadNetworkState(const std::string& path, NetworkSettings* settings,
                           std::string* problem);

// Writes the settings; false with `problem` set when any step fails (the old
// file then stays as it was).
bool SaveNetworkState(const std::string& path, const NetworkSettings& settings,
                      std::string* problem);
