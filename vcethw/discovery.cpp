// Finding boards and giving them settings by MAC over UDP (port 7720).
#include "vcethw.h"

#include "board_registers.h"
#include "discovery_wire.h"
#include "found_boards.h"
#include "net_parse.h"
#include "reply_check.h"
#include "send_through.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct Target {
    // Out of every interface (to 255.255.255.255), else by the routing table.
    bool broadcast = true;
    sockaddr_in address{};
};

int ParseTarget(const char* text, Target* target)
{
    target->address.sin_family = AF_INET;
    if (text == nullptr || text[0] == '\0') {
        target->broadcast = true;
        target->address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        target->address.sin_port = htons(VCN_DISCOVERY_PORT);
        return 0;
    }
    uint32_t address;
    uint16_t port;
    // Refuses 0.0.0.0/8 too ("this network": no board is ever there).
    if (vcn_parse_target(text, &address, &port) != 0)
        return EINVAL;
    // A limited broadcast has no route of its own: it leaves through every
    // interface, as a find to all does, to the port asked for.
    target->broadcast = address == INADDR_BROADCAST;
    target->address.sin_addr.s_addr = htonl(address);
    target->address.sin_port = htons(port);
    return 0;
}

int CheckTimeout(uint32_t timeoutMs, uint32_t* effective)
{
    if (timeoutMs > VCN_DISCOVER_MAX_TIMEOUT_MS)
        return EINVAL;
    *effective = timeoutMs == 0 ? VCN_DISCOVER_TIMEOUT_MS : timeoutMs;
    return 0;
}

// Request ids tell this call's answers from late answers to an earlier one.
uint16_t NextRequestId()
{
    static std::atomic<uint32_t> counter{static_cast<uint32_t>(
        Clock::now().time_since_epoch().count() ^ (static_cast<uint32_t>(getpid()) << 16))};
    return static_cast<uint16_t>(counter.fetch_add(1, std::memory_order_relaxed));
}

class Socket
{
public:
    Socket() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    const int fd;
};

struct Interface {
    int index;
    in_addr source;
};

// The interfaces a find to all leaves through: up, broadcast-capable, not
// loopback and not point-to-point (a tunnel is no Ethernet segment), one
// address each (one broadcast reaches the whole segment).
int BroadcastInterfaces(std::vector<Interface>* out)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (flags & IFF_UP) == 0 || (flags & IFF_BROADCAST) == 0 || (flags & IFF_LOOPBACK) != 0 ||
            (flags & IFF_POINTOPOINT) != 0)
            continue;
        const int index = static_cast<int>(if_nametoindex(entry->ifa_name));
        auto same = [&](const Interface& known) { return known.index == index; };
        if (index == 0 || std::any_of(out->begin(), out->end(), same))
            continue;
        out->push_back({index, reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr});
    }
    freeifaddrs(list);
    return out->empty() ? ENETDOWN : 0;
}

// Sends one request: to the named address, or as a limited broadcast out of
// every interface found for it, so that boards of every subnet on the
// segment hear it.
int SendRequest(int fd, const Target& target, const std::vector<Interface>& interfaces,
                const uint8_t* data, size_t size)
{
    if (!target.broadcast) {
        if (sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target.address),
                   sizeof target.address) == static_cast<ssize_t>(size))
            return 0;
        return errno;
    }
    int error = ENETDOWN;
    bool sent = false;
    for (const Interface& through : interfaces) {
        int result = SendThrough(fd, data, size, target.address, through.index, through.source);
        if (result == 0)
            sent = true;
        else
            error = result;
    }
    return sent ? 0 : error;
}

// Room for 1,024 replies: a small datagram takes about 1 KB of the
// kernel's receive memory (its bookkeeping), and the kernel doubles what it
// is asked for.
constexpr int ReceiveBufferBytes = 1024 * 2048;

// A UDP socket on an ephemeral port of every local address, allowed to
// broadcast: the boards answer to its port, by unicast or by broadcast. It
// tells each datagram's interface and the kernel's count of dropped ones.
int OpenSocket(const Socket& socket)
{
    if (socket.fd < 0)
        return errno;
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (setsockopt(socket.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        setsockopt(socket.fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        setsockopt(socket.fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0)
        return errno;
    // Beyond the system's limit only with the right to (CAP_NET_ADMIN).
    const int bytes = ReceiveBufferBytes;
    if (setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
        setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        return errno;
    if (bind(socket.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return errno;
    return 0;
}

struct Received {
    size_t size = 0;
    uint32_t source = 0; // host byte order
    uint32_t ifIndex = 0;
    uint32_t dropped = 0; // the kernel's count so far, when told
};

// Waits for the next datagram until `until`. Returns 1 with *got, 0 when
// the time is up, or -errno.
int Receive(int fd, Clock::time_point until, uint8_t* buffer, size_t size, Received* got)
{
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(left) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -errno;
        if (ready == 0)
            continue; // the time check above ends the wait
        sockaddr_in from{};
        iovec part{buffer, size};
        alignas(cmsghdr) char
            control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint32_t))] = {};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t bytes = recvmsg(fd, &message, MSG_DONTWAIT);
        if (bytes < 0 && (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED))
            continue; // an ICMP error from a named target is no answer
        if (bytes < 0)
            return -errno;
        if (bytes == 0)
            continue;
        *got = Received{};
        got->size = static_cast<size_t>(bytes);
        got->source = ntohl(from.sin_addr.s_addr);
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                memcpy(&info, CMSG_DATA(header), sizeof info);
                got->ifIndex = static_cast<uint32_t>(info.ipi_ifindex);
            } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL) {
                memcpy(&got->dropped, CMSG_DATA(header), sizeof got->dropped);
            }
        }
        return 1;
    }
}

// The kernel's count of datagrams it dropped for this socket: also those
// lost after the last one that was read.
uint32_t DroppedSoFar(int fd)
{
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
        size < (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))
        return 0;
    return info[SK_MEMINFO_DROPS];
}

// Entries of the caller's array: `stride` bytes apart (the size a program
// was built with), no more than that written.
void Fill(const vcethw::TFoundEntry& entry, uint32_t stride, VCN_BoardInfo* info)
{
    const vcn_find_reply& reply = entry.reply;
    VCN_BoardInfo board{};
    board.size = stride;
    board.product = reply.product;
    board.version = reply.version;
    memcpy(board.mac, reply.mac, sizeof board.mac);
    board.outputs = reply.outputs;
    board.ip = reply.ip;
    board.mask = reply.mask;
    board.gateway = reply.gateway;
    board.status = reply.status;
    board.uptime_s = reply.uptime_s;
    board.flags = entry.flags;
    board.if_index = entry.ifIndex;
    memcpy(info, &board, std::min<size_t>(stride, sizeof board));
}

// A find carries the time over which boards spread their answers: half the
// wait, so that the last answers still arrive in time.
uint16_t SpreadFor(uint32_t waitMs)
{
    return static_cast<uint16_t>(std::min<uint32_t>(waitMs / 2, VCN_WIRE_MAX_SPREAD_MS));
}

// Collects trusted find replies carrying one of `ids` until `until`, or
// until `enough` says so of one; the kernel's drop count, when it rose, in
// *dropped.
int Collect(int fd, Clock::time_point until, const std::vector<uint16_t>& ids,
            vcethw::TFoundBoards* found, uint32_t* dropped,
            const std::function<bool(const vcn_find_reply&)>& enough = {})
{
    // One byte more than any datagram we take, so that a longer one is seen
    // as too long instead of being cut to size.
    uint8_t buffer[VCN_WIRE_MAX_SIZE + 1];
    for (;;) {
        Received got;
        int result = Receive(fd, until, buffer, sizeof buffer, &got);
        if (result < 0)
            return -result;
        if (result == 0)
            return 0;
        *dropped = std::max(*dropped, got.dropped);
        vcn_find_reply reply{};
        if (vcn_wire_decode_find_reply(buffer, got.size, &reply) != 0 ||
            std::find(ids.begin(), ids.end(), reply.request_id) == ids.end() ||
            !vcethw::FindReplyTrusted(reply, got.source))
            continue;
        found->Add(reply, got.ifIndex);
        if (enough && enough(reply))
            return 0;
    }
}

uint32_t Discover(const char* target, uint32_t timeoutMs, VCN_BoardInfo* boards, uint32_t* count)
{
    Target where;
    uint32_t waitMs;
    if (count == nullptr || (*count > 0 && boards == nullptr) || ParseTarget(target, &where) != 0 ||
        CheckTimeout(timeoutMs, &waitMs) != 0)
        return EINVAL;
    // The array's stride is the size the program was built with: every
    // entry must say the same.
    const uint32_t stride = *count > 0 ? boards[0].size : 0;
    if (*count > 0 && (stride < VCN_BOARDINFO_MIN_SIZE || stride % alignof(VCN_BoardInfo) != 0))
        return EINVAL;
    auto entry = [&](uint32_t i) {
        return reinterpret_cast<VCN_BoardInfo*>(reinterpret_cast<char*>(boards) +
                                                size_t(i) * stride);
    };
    for (uint32_t i = 0; i < *count; ++i)
        if (entry(i)->size != stride)
            return EINVAL;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(waitMs);

    std::vector<Interface> interfaces;
    if (where.broadcast)
        if (int error = BroadcastInterfaces(&interfaces))
            return static_cast<uint32_t>(error);
    Socket socket;
    if (int error = OpenSocket(socket))
        return static_cast<uint32_t>(error);
    const std::vector<uint16_t> ids{NextRequestId()};
    uint8_t request[VCN_WIRE_REQUEST_SIZE];
    vcn_wire_encode_find(ids[0], SpreadFor(waitMs), request, sizeof request);

    // The same request three times (a board answers its id once): a find
    // or reply lost on the way still has two more chances.
    vcethw::TFoundBoards found;
    uint32_t dropped = 0;
    for (int round = 0; round < 3; ++round) {
        if (int error = SendRequest(socket.fd, where, interfaces, request, sizeof request);
            error != 0 && round == 0)
            return static_cast<uint32_t>(error);
        const Clock::time_point until =
            round == 2 ? deadline : start + std::chrono::milliseconds(waitMs * (round + 1) / 3);
        if (int error = Collect(socket.fd, until, ids, &found, &dropped))
            return static_cast<uint32_t>(error);
    }
    dropped = std::max(dropped, DroppedSoFar(socket.fd));

    const std::vector<vcethw::TFoundEntry> list = found.Entries();
    const uint32_t room = *count;
    const size_t stored = std::min<size_t>(room, list.size());
    for (size_t i = 0; i < stored; ++i)
        Fill(list[i], stride, entry(static_cast<uint32_t>(i)));
    *count = static_cast<uint32_t>(list.size());
    return vcethw::DiscoverResult(dropped > 0 || found.Dropped() > 0, list.size(), room);
}

// Whether the board with `mac` answers a find at its new address `ip`:
// unicast finds there (and broadcast ones when the assign itself was
// broadcast, for a new address the computer has no route to), each with a
// fresh id, about three a second from firstAt until the deadline.
bool AnswersAt(int fd, const Target& where, const std::vector<Interface>& interfaces,
               const uint8_t* mac, uint32_t ip, Clock::time_point firstAt,
               Clock::time_point deadline, int* error)
{
    vcethw::TFoundBoards ignored;
    uint32_t ignoredDrops = 0;
    if (int failed = Collect(fd, std::min(firstAt, deadline), {}, &ignored, &ignoredDrops)) {
        *error = failed;
        return false;
    }
    Target there;
    there.broadcast = false;
    there.address.sin_family = AF_INET;
    there.address.sin_addr.s_addr = htonl(ip);
    there.address.sin_port = where.address.sin_port;
    std::vector<uint16_t> ids;
    while (Clock::now() < deadline) {
        ids.push_back(NextRequestId());
        uint8_t request[VCN_WIRE_REQUEST_SIZE];
        vcn_wire_encode_find(ids.back(), 0, request, sizeof request);
        // A new address the computer cannot reach by unicast is no error:
        // the broadcast may still find it.
        SendRequest(fd, there, interfaces, request, sizeof request);
        if (where.broadcast)
            SendRequest(fd, where, interfaces, request, sizeof request);
        vcethw::TFoundBoards found;
        uint32_t dropped = 0;
        bool answered = false;
        const Clock::time_point until =
            std::min(deadline, Clock::now() + std::chrono::milliseconds(333));
        if (int failed =
                Collect(fd, until, ids, &found, &dropped, [&](const vcn_find_reply& reply) {
                    answered = reply.ip == ip && memcmp(reply.mac, mac, 6) == 0;
                    return answered;
                })) {
            *error = failed;
            return false;
        }
        if (answered)
            return true;
    }
    return false;
}

uint32_t Assign(const char* target, const uint8_t* mac, const char* ip, const char* mask,
                const char* gateway, uint32_t timeoutMs)
{
    Target where;
    uint32_t waitMs;
    vcn_assign assign{};
    if (mac == nullptr || ParseTarget(target, &where) != 0 ||
        CheckTimeout(timeoutMs, &waitMs) != 0 ||
        vcn_parse_network(ip, mask, gateway, &assign.ip, &assign.mask, &assign.gateway) != 0)
        return EINVAL;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    memcpy(assign.mac, mac, sizeof assign.mac);
    assign.key = VCN_APPLY_KEY;
    assign.request_id = NextRequestId();

    std::vector<Interface> interfaces;
    if (where.broadcast)
        if (int error = BroadcastInterfaces(&interfaces))
            return static_cast<uint32_t>(error);
    Socket socket;
    if (int error = OpenSocket(socket))
        return static_cast<uint32_t>(error);
    uint8_t request[VCN_WIRE_REQUEST_SIZE];
    vcn_wire_encode_assign(&assign, request, sizeof request);
    if (int error = SendRequest(socket.fd, where, interfaces, request, sizeof request))
        return static_cast<uint32_t>(error);

    // A refusal ends the call; "taken", or no answer at all (it may have
    // been lost, or forged), is settled only by the board answering at its
    // new address.
    uint8_t buffer[VCN_WIRE_MAX_SIZE + 1];
    const Clock::time_point firstWait =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(waitMs / 3));
    Clock::time_point firstFind = Clock::now(); // no answer: ask at once
    for (;;) {
        Received got;
        int result = Receive(socket.fd, firstWait, buffer, sizeof buffer, &got);
        if (result < 0)
            return static_cast<uint32_t>(-result);
        if (result == 0)
            break;
        vcn_assign_reply reply{};
        if (vcn_wire_decode_assign_reply(buffer, got.size, &reply) != 0 ||
            reply.request_id != assign.request_id ||
            memcmp(reply.mac, assign.mac, sizeof reply.mac) != 0)
            continue;
        if (reply.status == VCN_ASSIGN_REFUSED)
            return EINVAL;
        if (reply.status == VCN_ASSIGN_CLOSED)
            return EACCES;
        if (reply.status == VCN_ASSIGN_TAKEN) {
            // A board answers, then moves within about 100 ms: ask after that.
            firstFind = Clock::now() + std::chrono::milliseconds(150);
            break;
        }
    }
    int error = 0;
    if (AnswersAt(socket.fd, where, interfaces, mac, assign.ip, firstFind, deadline, &error))
        return 0;
    return error != 0 ? static_cast<uint32_t>(error) : ETIMEDOUT;
}

} // namespace

extern "C" {

VCETHW_API uint32_t VCN_Discover(const char* target, uint32_t timeout_ms, VCN_BoardInfo* boards,
                                 uint32_t* count)
{
    try {
        return Discover(target, timeout_ms, boards, count);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

// VCN_Discover of version node VCETHW_2, which programs linked with
// library 2.0 to 2.2 (releases 1.0 and 1.1) bind: the same call, since the
// stride comes from the entries themselves. Its own name stays inside (the
// map's local: *).
VCETHW_API uint32_t vcn_discover_2_0(const char* target, uint32_t timeout_ms, VCN_BoardInfo* boards,
                                     uint32_t* count)
{
    return VCN_Discover(target, timeout_ms, boards, count);
}
__asm__(".symver vcn_discover_2_0,VCN_Discover@VCETHW_2");

VCETHW_API uint32_t VCN_AssignByMac(const char* target, const uint8_t* mac, const char* ip,
                                    const char* mask, const char* gateway, uint32_t timeout_ms)
{
    return Assign(target, mac, ip, mask, gateway, timeout_ms);
}

} // extern "C"
