// The board's discovery handling fed datagrams as the segment would deliver
// them, with the requesters, destination, setup window, lock and storage
// chosen by the input. Checks what outside input must never achieve: a
// crash, a reply larger than its request, an answer to a requester that is
// never answered, more answers than the budgets allow, a second answer to
// one request id, a delay past the spread, or a change without the right
// MAC, key, valid settings and an open setup window.
//
// Input: a byte of choices, a byte of milliseconds between datagrams, then
// datagrams, each as a byte choosing its requester (address and port), a
// length byte and that many bytes.
#include "board_core.h"
#include "discovery_handler.h"
#include "net_parse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>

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

// Answer times within the last second, to hold the budgets against.
class Window
{
public:
    // Counts an answer at nowMs; the count within the last second.
    size_t Add(int64_t nowMs)
    {
        times.push_back(nowMs);
        while (nowMs - times.front() >= 1000)
            times.pop_front();
        return times.size();
    }

private:
    std::deque<int64_t> times;
};

struct Requester {
    uint32_t ip;
    bool acceptable; // ever answered
};

// Hosts of the board's subnet and of others, and addresses no answer may
// go to; the port comes from the same choice byte.
const Requester Requesters[8] = {
    {0xC6336414u, true},  {0xC6336415u, true},  {0xCB007132u, true},  {0x0A000001u, true},
    {0x00000000u, false}, {0x00010203u, false}, {0xE0000001u, false}, {0xFFFFFFFFu, false},
};

uint16_t PortOf(uint8_t choice)
{
    switch (choice >> 3 & 3) {
    case 0:
        return 0;
    case 1:
        return 68;
    case 2:
        return 1023;
    default:
        return uint16_t(40000 + (choice >> 5));
    }
}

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
    state.lockOn = choices & 4;
    state.persistSettings = [stores](const NetworkSettings&, bool) { return stores; };
    static const uint32_t destinations[4] = {0xC6336407u, 0xC63364FFu, 0xFFFFFFFFu, 0xCB007105u};
    const uint32_t destination = destinations[(choices >> 3) & 3];
    DiscoveryMemory memory;
    uint32_t draws = 0;
    // A source that sometimes returns more than asked: the handler caps it.
    const DelaySource delay = [&draws](uint32_t bound) { return (++draws * 97) % (bound + 60); };
    Window findsInAll, assignsInAll;
    std::map<std::pair<int, uint32_t>, Window> perSource; // (type, requester)
    std::map<std::tuple<uint32_t, uint16_t, uint16_t>, int64_t> answeredAt;
    int64_t now = 0;

    size_t offset = 2;
    while (offset + 1 < size) {
        const uint8_t from = data[offset++];
        size_t length = data[offset++];
        if (length > size - offset)
            length = size - offset;
        const uint8_t* datagram = data + offset;
        offset += length;
        now += step;

        const Requester& requester = Requesters[from & 7];
        const DatagramAddresses addresses{requester.ip, PortOf(from), destination};
        const NetworkSettings before = state.network;
        const bool addressed = destination == before.ip ||
                               destination == (before.ip | ~before.mask) ||
                               destination == 0xFFFFFFFFu;
        const bool inSubnet = (requester.ip & before.mask) == (before.ip & before.mask);
        DiscoveryResult result =
            HandleDatagram(state, memory, datagram, length, addresses, now, delay);
        const std::vector<uint8_t>& reply = result.reply;
        Check(reply.size() <= length);
        Check(state.outputs == 0x5A);
        Check(state.lockOn == bool(choices & 4));
        if (!reply.empty()) {
            Check(addressed && requester.acceptable && addresses.requesterPort >= 1024);
            Check(memcmp(reply.data(), "KVQD\x01", 5) == 0);
            Check(reply[6] == datagram[6] && reply[7] == datagram[7]); // request id
            Check(reply[5] == (datagram[5] | 0x80));
            Check(result.replyPort == addresses.requesterPort);
            Check(result.replyIp ==
                  (inSubnet || destination == before.ip ? requester.ip : 0xFFFFFFFFu));
            const bool find = datagram[5] == 1;
            if (find) {
                const uint32_t spread = uint32_t(datagram[8]) << 8 | datagram[9];
                Check(result.delayMs <= spread && result.delayMs <= 250);
            } else {
                Check(result.delayMs == 0);
            }
            // The budgets: 5 a second per requester, 50 finds and 10 assigns in all.
            Check(perSource[{datagram[5], requester.ip}].Add(now) <= 5);
            Check((find ? findsInAll : assignsInAll).Add(now) <= (find ? 50u : 10u));
            // One answer per requester, port and id within ten seconds.
            const auto key = std::make_tuple(requester.ip, addresses.requesterPort,
                                             uint16_t(datagram[6] << 8 | datagram[7]));
            const auto last = answeredAt.find(key);
            Check(last == answeredAt.end() || now - last->second >= 10000);
            answeredAt[key] = now;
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
        Check((choices & 1) && stores && addressed && !SettingsLocked(state));
        const uint32_t ip = Get32(datagram + 14), mask = Get32(datagram + 18),
                       gateway = Get32(datagram + 22);
        Check(vcn_check_network(ip, mask, gateway) == 0);
        Check((ip >> 24) != 0);
        Check(state.network.ip == ip && state.network.mask == mask &&
              state.network.gateway == gateway);
        Check(reply.size() == 16 && reply[14] == 0);
    }
    return 0;
}
