#pragma once

// The board as a Modbus/TCP server, without sockets: one request frame in,
// the reply frame out. The emulator's event loop and fuzzers drive it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct NetworkSettings {
    uint32_t ip; // host byte order, first octet in the high byte
    uint32_t mask;
    uint32_t gateway; // 0 = none
    bool operator==(const NetworkSettings& other) const
    {
        return ip == other.ip && mask == other.mask && gateway == other.gateway;
    }
};

// 127.0.0.1 / 255.0.0.0 / no gateway: the emulator lives on loopback, and
// the /8 mask lets a settings change move it to any other 127.x.y.z.
NetworkSettings DefaultNetworkSettings();

using MacAddress = std::array<uint8_t, 6>;

// A locally administered MAC made from where the board listens:
// 02:PP:A:B:C:D with PP the port's low byte and A.B.C.D the IPv4 address, so
// that boards on distinct addresses or ports get distinct MACs.
MacAddress DerivedMac(uint32_t ip, uint16_t port);
// "02:7f:00:00:00:01": lower-case hex, colons.
std::string FormatMac(const MacAddress& mac);
// Exactly six two-digit hex octets separated by colons, either case.
bool ParseMac(const char* text, MacAddress* mac);

struct BoardState {
    uint16_t productCode;     // input register 0
    uint16_t protocolVersion; // input register 1
    uint8_t outputs = 0xFF;   // coil n = bit n; power-on: all ones
    MacAddress mac{};
    // Watchdog time-out in units of 100 ms (0 = off) and the byte it
    // applies; the event loop times it and calls TripWatchdog.
    uint16_t watchdogUnits = 0;
    uint8_t safeByte = 0xFF;
    bool watchdogTripped = false; // since the last write of the outputs
    // Kept current by the event loop before each request: the board's
    // clock is not this library's business.
    bool setupOpen = false;
    uint32_t uptimeSeconds = 0;
    NetworkSettings network = DefaultNetworkSettings();
    // The settings lock (holding register 0x112), kept with the settings.
    bool lockOn = false;
    // Fault injection: non-zero answers every write request (FC05, FC06,
    // FC15, FC16) with this exception code. Reads still work, so a client
    // can connect to a board that refuses commands.
    uint8_t writeException = 0;
    // Called with the settings and lock about to take effect (a settings
    // change or a lock write); false (e.g. the state file could not be
    // written) refuses the change with "server device failure". Unset:
    // always accepted.
    std::function<bool(const NetworkSettings&, bool lockOn)> persistSettings;

    BoardState();
};

// Input register 5: bit 0 watchdog tripped, bit 1 setup window open, bit 2
// the lock is in force (on, window closed), bit 3 the lock is on.
uint16_t StatusWord(const BoardState& state);

// The lock is on and the setup window closed: settings writes and assigns
// are refused.
bool SettingsLocked(const BoardState& state);

// Outputs to the safe byte, status bit 0 set.
void TripWatchdog(BoardState& state);

// Bytes of the first frame in data[0..size): 0 while the header or the
// frame is incomplete, -1 when the bytes cannot be Modbus/TCP (protocol
// identifier not 0, length field outside 2..254): the connection is junk.
long FrameLength(const uint8_t* data, size_t size);

struct RequestResult {
    std::vector<uint8_t> reply;  // empty: no reply (malformed frame)
    bool outputsWritten = false; // a write of the outputs succeeded
    bool outputsChanged = false; // ... and changed them
    bool networkChanged = false;
    bool watchdogWritten = false; // its time-out or safe byte was written
    bool lockWritten = false;     // the settings lock register was written
};

// Serves one complete frame (as delimited by FrameLength). Any unit
// identifier is served and echoed. Unknown functions get "illegal function",
// addresses outside the map "illegal data address", malformed requests and
// refused settings "illegal data value". Settings change only through one
// FC16 write of 0x100..0x106 carrying the apply key, and only if they pass
// vcn_check_network. The watchdog registers 0x110..0x111 and the lock
// 0x112 are read and written (FC03, FC06, FC16) one by one or together; a
// value out of range changes none of them. The lock is written only while
// the setup window is open ("illegal function" otherwise); while it is in
// force, any write touching 0x100..0x106 gets "illegal function".
RequestResult HandleRequest(BoardState& state, const uint8_t* frame, size_t size);
