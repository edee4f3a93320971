// The board's discovery handling fed datagrams as the segment would deliver
// them, with the requester, destination, setup window and storage chosen by
// the input. Checks what outside input must never achieve: a crash, a reply
// larger than its request, or a change without the right MAC, key, valid
// settings and an open setup window.
//
// Input: one byte of choices, one byte of milliseconds between datagrams,
// then datagrams, each as a length byte and that many bytes.
#include "board_core.h"
#include "discovery_handler.h"
#include "net_parse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

void Check(bool condition)
{
    if (!condition)
        abort();
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

const uint8_t BoardMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t choices = data[0];
    const int64_t step = data[1];
    BoardState state;
    memcpy(state.mac.data(), BoardMac, sizeof BoardMac);
    state.network = {0xC6336407u, 0xFFFFFF00u, 0xC6336401u}; // 198.51.100.7/24
    state.outputs = 0x5A;
    state.setupOpen = choices & 1;
    const bool stores = choices & 2;
    state.persistNetwork = [stores](const NetworkSettings&) { return stores; };
    static const uint32_t destinations[4] = {0xC6336407u, 0xC63364FFu, 0xFFFFFFFFu, 0xCB007105u};
    static const uint32_t requesters[2] = {0xC6336414u, 0xCB007132u};
    const DatagramAddresses addresses{requesters[(choices >> 2) & 1], 40000,
                                      destinations[(choices >> 3) & 3]};
    AnswerLimiter limiter;
    int64_t now = 0;

    size_t offset = 2;
    while (offset < size) {
        size_t length = data[offset++];
        if (length > size - offset)
            length = size - offset;
        const uint8_t* datagram = data + offset;
        offset += length;
        now += step;

        const NetworkSettings before = state.network;
        const uint32_t to = addresses.destinationIp;
        const bool addressed =
            to == before.ip || to == (before.ip | ~before.mask) || to == 0xFFFFFFFFu;
        const bool inSubnet = (addresses.requesterIp & before.mask) == (before.ip & before.mask);
        DiscoveryResult result = HandleDatagram(state, limiter, datagram, length, addresses, now);
        const std::vector<uint8_t>& reply = result.reply;
        Check(reply.size() <= length);
        Check(state.outputs == 0x5A);
        if (!reply.empty()) {
            Check(addressed);
            Check(memcmp(reply.data(), "KVQD\x01", 5) == 0);
            Check(reply[6] == datagram[6] && reply[7] == datagram[7]); // request id
            Check(reply[5] == (datagram[5] | 0x80));
            Check(result.replyPort == 40000);
            Check(result.replyIp == (inSubnet ? addresses.requesterIp : 0xFFFFFFFFu));
        }
        if (!result.networkChanged) {
            Check(state.network == before);
            continue;
        }
        // A change: only an assign of 64 bytes for this MAC, with the key,
        // while the window is open, with settings a board may take.
        Check(length == 64 && memcmp(datagram, "KVQD\x01\x02", 6) == 0);
        Check(memcmp(datagram + 8, BoardMac, 6) == 0);
        Check(datagram[26] == 0xA5 && datagram[27] == 0xA5);
        Check((choices & 1) && stores && addressed);
        const uint32_t ip = Get32(datagram + 14), mask = Get32(datagram + 18),
                       gateway = Get32(datagram + 22);
        Check(vcn_check_network(ip, mask, gateway) == 0);
        Check(state.network.ip == ip && state.network.mask == mask &&
              state.network.gateway == gateway);
        Check(reply.size() == 16 && reply[14] == 0);
    }
    return 0;
}
