#pragma once

// The emulator's UDP discovery socket: datagrams in, each with where it came
// from, where it was sent and the interface it came in on (IP_PKTINFO);
// replies out through a chosen interface from a chosen source address.

#include "discovery_handler.h"
#include "discovery_wire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class DiscoverySocket
{
public:
    struct Datagram {
        uint8_t data[VCN_WIRE_MAX_SIZE + 1]; // one more: longer ones are malformed
        size_t size = 0;
        DatagramAddresses addresses{};
        int interfaceIndex = 0;
    };

    DiscoverySocket() = default;
    ~DiscoverySocket();
    DiscoverySocket(const DiscoverySocket&) = delete;
    DiscoverySocket& operator=(const DiscoverySocket&) = delete;

    // Binds address:port (host byte order; port 0 picks one). Several
    // sockets may share a port, so that emulators side by side all hear the
    // broadcasts. 0, or the errno value of the step that failed. An open
    // socket is replaced only once the new one is bound.
    int Open(uint32_t address, uint16_t port);
    bool IsOpen() const { return fd >= 0; }
    int Fd() const { return fd; }
    uint16_t Port() const { return port; }
    uint32_t Address() const { return address; }
    // Bound to a loopback address: there is no segment to broadcast on.
    bool OnLoopback() const { return onLoopback; }

    // The next datagram into *datagram: true, or false when none is waiting.
    // Truncated datagrams and ones without IP_PKTINFO are skipped.
    bool Receive(Datagram* datagram);

    // Sends bytes to to:toPort out of interfaceIndex, from `source` (the
    // board's own address). Where this host lacks that address it sends from
    // any. 0 or an errno value.
    int Send(const std::vector<uint8_t>& bytes, uint32_t to, uint16_t toPort, int interfaceIndex,
             uint32_t source);

    // Whether datagrams of this interface came over loopback (an unknown
    // interface counts as loopback: the safe case, as it is never broadcast on).
    static bool IsLoopbackInterface(int index);

private:
    int fd = -1;
    uint16_t port = 0;
    uint32_t address = 0; // host byte order, as bound
    bool onLoopback = false;
};
