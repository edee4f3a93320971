#pragma once

// The emulator's stored network settings: a small text file
//   ip=127.0.0.2
//   mask=255.0.0.0
//   gateway=0.0.0.0
//   mac=02:de:7f:00:00:01
//   lock=off
// written atomically (temporary file, fsync, rename, fsync of the folder),
// so a crash leaves either the old or the new file, never half of one.

#include "board_core.h"

#include <string>

enum class StateLoad { Loaded, Missing, Corrupt };

struct StoredState {
    NetworkSettings network{};
    bool hasMac = false; // files of older emulators have no mac line
    MacAddress mac{};
    bool lockOn = false; // nor a lock line: off
};

// Reads settings from `path`. Lines may end in CRLF. Missing: no such file.
// Corrupt: unreadable, malformed, or settings that fail vcn_check_network;
// `problem` says why.
StateLoad LoadNetworkState(const std::string& path, StoredState* stored, std::string* problem);

// Writes the settings, the MAC and the lock; false with `problem` set when
// any step fails (the old file then stays as it was).
bool SaveNetworkState(const std::string& path, const NetworkSettings& settings,
                      const MacAddress& mac, bool lockOn, std::string* problem);
