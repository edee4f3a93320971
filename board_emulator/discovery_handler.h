#pragma once

// The board's side of discovery, without sockets: one datagram, the board,
// what it remembers, where the datagram came from and went to, the time and
// a source of random delays in; the reply, where it goes and how long it
// waits out. The emulator's event loop, tests and the fuzzer drive it.

#include "answer_budget.h"
#include "board_core.h"
#include "request_memory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// What one board keeps between datagrams.
struct DiscoveryMemory {
    static constexpr size_t AnswersPerSecond = 50;
    static constexpr size_t AssignsPerSecond = 10; // for its own MAC, apart
    AnswerBudget answers{AnswersPerSecond};
    AnswerBudget assigns{AssignsPerSecond};
    RequestMemory answered;
};

struct DatagramAddresses {
    uint32_t requesterIp; // host byte order
    uint16_t requesterPort;
    uint32_t destinationIp; // where the request was sent (unicast or broadcast)
};

// A whole number of milliseconds, uniform in [0, bound]. Injected so that
// tests choose the delay.
using DelaySource = std::function<uint32_t(uint32_t bound)>;

struct DiscoveryResult {
    std::vector<uint8_t> reply; // empty: no answer
    uint32_t replyIp = 0;       // host byte order; 0xFFFFFFFF: limited broadcast
    uint16_t replyPort = 0;
    uint32_t delayMs = 0;        // send this long after the request came
    bool networkChanged = false; // an assign was taken: move as after Modbus
};

// Whether a datagram from this address and port is ever answered: not from
// ports below 1024 (port 0 included: no answer can go there, and the
// well-known ports are other services'), not from 0.0.0.0/8 and not from
// multicast, reserved or broadcast addresses. Such datagrams are dropped
// before they count against anything.
bool AcceptableRequester(uint32_t address, uint16_t port);

// Serves one datagram for one board at time nowMs. Dropped without an
// answer, changing nothing and using no budget: datagrams from requesters
// AcceptableRequester refuses; malformed ones; those sent to an address that
// is neither the board's own, its subnet's broadcast nor 255.255.255.255;
// assigns for another MAC or without the apply key; a request id this
// requester (address and port) had answered within RequestMemory::KeepMs.
// Then the budgets: assigns for the board's MAC draw on memory.assigns,
// finds on memory.answers; over budget, no answer.
// A find is answered after `delay(min(spread, VCN_WIRE_MAX_SPREAD_MS))` ms
// (0 when the spread is 0 or delay is unset). An assign is answered at once;
// it is taken only while the setup window is open (so never while the
// settings lock is in force) and when the settings pass vcn_check_network
// (and state.persistSettings, when set).
// The reply goes to the requester when it is inside the board's subnet or
// sent to the board's own address (a routed request: back through the
// gateway), else to the limited broadcast at the requester's port; decided
// with the settings the board had when the datagram came in.
DiscoveryResult HandleDatagram(BoardState& state, DiscoveryMemory& memory, const uint8_t* data,
                               size_t size, const DatagramAddresses& addresses, int64_t nowMs,
                               const DelaySource& delay = nullptr);
