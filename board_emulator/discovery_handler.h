#pragma once

// The board's side of discovery, without sockets: one datagram, the board
// and where the datagram came from and went to in; the reply and where it
// goes out. The emulator's event loop, tests and the fuzzer drive it.

#include "board_core.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// At most Limit answers in any window of one second; more are dropped, so a
// flood of requests cannot make the board flood the segment.
class AnswerLimiter
{
public:
    static constexpr size_t Limit = 20;
    // True (and counted) when an answer may go out at time nowMs.
    bool Allow(int64_t nowMs);

private:
    std::array<int64_t, Limit> recent{}; // ring of the last answers' times
    size_t next = 0;
    size_t used = 0;
};

struct DatagramAddresses {
    uint32_t requesterIp; // host byte order
    uint16_t requesterPort;
    uint32_t destinationIp; // where the request was sent (unicast or broadcast)
};

struct DiscoveryResult {
    std::vector<uint8_t> reply; // empty: no answer
    uint32_t replyIp = 0;       // host byte order; 0xFFFFFFFF: limited broadcast
    uint16_t replyPort = 0;
    bool networkChanged = false; // an assign was taken: move as after Modbus
};

// Serves one datagram for one board at time nowMs (for the answer limit).
// Malformed datagrams, datagrams sent to an address that is neither the
// board's own, its subnet's broadcast nor 255.255.255.255, assigns for
// another MAC or without the apply key get no answer and change nothing.
// An assign is taken only while state.setupOpen and when the settings pass
// vcn_check_network (and state.persistNetwork, when set). The reply goes to
// the requester when it is inside the board's subnet, else to the limited
// broadcast at the requester's port; both decided with the settings the
// board had when the datagram came in.
DiscoveryResult HandleDatagram(BoardState& state, AnswerLimiter& limiter, const uint8_t* data,
                               size_t size, const DatagramAddresses& addresses, int64_t nowMs);
