// Finding boards and giving them settings by MAC over UDP (port 7720).
#include "vcethw.h"

#include "board_registers.h"
#include "discovery_wire.h"
#include "net_parse.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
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
#include <new>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Answers come from anyone on the segment: keep memory bounded whatever
// arrives.
constexpr size_t MaxBoards = 65536;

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

// One datagram out of the interface `index` (IP_PKTINFO), from `source`.
int SendThrough(int fd, const uint8_t* data, size_t size, const sockaddr_in& to, int index,
                in_addr source)
{
    iovec part{const_cast<uint8_t*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = index;
    info.ipi_spec_dst = source;
    memcpy(CMSG_DATA(header), &info, sizeof info);
    return sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(size) ? 0 : errno;
}

// Sends the request: to the named address, or as a limited broadcast out of
// every IPv4 interface that is up and not loopback, so that boards of every
// subnet on the segment hear it.
int SendRequest(int fd, const Target& target, const uint8_t* data, size_t size)
{
    if (!target.broadcast) {
        if (sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target.address),
                   sizeof target.address) == static_cast<ssize_t>(size))
            return 0;
        return errno;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno;
    std::vector<unsigned> done;
    int error = ENETDOWN;
    bool sent = false;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const unsigned index = if_nametoindex(entry->ifa_name);
        if (index == 0 || std::find(done.begin(), done.end(), index) != done.end())
            continue; // one broadcast per interface reaches its whole segment
        done.push_back(index);
        const in_addr source = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        int result = SendThrough(fd, data, size, target.address, static_cast<int>(index), source);
        if (result == 0)
            sent = true;
        else
            error = result;
    }
    freeifaddrs(list);
    return sent ? 0 : error;
}

// A UDP socket on an ephemeral port of every local address, allowed to
// broadcast: the boards answer to its port, by unicast or by broadcast.
int OpenSocket(const Socket& socket)
{
    if (socket.fd < 0)
        return errno;
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (setsockopt(socket.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(socket.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return errno;
    return 0;
}

// Waits for the next datagram until the deadline. Returns its size, 0 when
// the time is up, or -errno.
ssize_t Receive(int fd, Clock::time_point deadline, uint8_t* buffer, size_t size)
{
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(left) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -errno;
        if (ready == 0)
            continue; // the deadline check above ends the wait
        ssize_t got = recv(fd, buffer, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED))
            continue; // an ICMP error from a named target is no answer
        if (got < 0)
            return -errno;
        if (got > 0)
            return got;
    }
}

void Fill(const vcn_find_reply& reply, VCN_BoardInfo* info)
{
    VCN_BoardInfo board{};
    board.size = info->size;
    board.product = reply.product;
    board.version = reply.version;
    memcpy(board.mac, reply.mac, sizeof board.mac);
    board.outputs = reply.outputs;
    board.ip = reply.ip;
    board.mask = reply.mask;
    board.gateway = reply.gateway;
    board.status = reply.status;
    board.uptime_s = reply.uptime_s;
    *info = board;
}

uint32_t Discover(const char* target, uint32_t timeoutMs, VCN_BoardInfo* boards, uint32_t* count)
{
    Target where;
    uint32_t waitMs;
    if (count == nullptr || (*count > 0 && boards == nullptr) || ParseTarget(target, &where) != 0 ||
        CheckTimeout(timeoutMs, &waitMs) != 0)
        return EINVAL;
    for (uint32_t i = 0; i < *count; ++i)
        if (boards[i].size < sizeof(VCN_BoardInfo))
            return EINVAL;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);

    Socket socket;
    if (int error = OpenSocket(socket))
        return static_cast<uint32_t>(error);
    const uint16_t id = NextRequestId();
    uint8_t request[VCN_WIRE_REQUEST_SIZE];
    vcn_wire_encode_find(id, 0, request, sizeof request);
    if (int error = SendRequest(socket.fd, where, request, sizeof request))
        return static_cast<uint32_t>(error);

    std::vector<vcn_find_reply> found;
    // One byte more than any datagram we take, so that a longer one is seen
    // as too long instead of being cut to size.
    uint8_t buffer[VCN_WIRE_MAX_SIZE + 1];
    for (;;) {
        ssize_t got = Receive(socket.fd, deadline, buffer, sizeof buffer);
        if (got < 0)
            return static_cast<uint32_t>(-got);
        if (got == 0)
            break;
        vcn_find_reply reply{};
        if (vcn_wire_decode_find_reply(buffer, static_cast<size_t>(got), &reply) != 0 ||
            reply.request_id != id)
            continue;
        auto same = [&](const vcn_find_reply& known) {
            return memcmp(known.mac, reply.mac, sizeof reply.mac) == 0;
        };
        if (found.size() >= MaxBoards || std::any_of(found.begin(), found.end(), same))
            continue; // the same board heard on two interfaces answers twice
        found.push_back(reply);
    }
    std::sort(found.begin(), found.end(), [](const vcn_find_reply& a, const vcn_find_reply& b) {
        if (a.ip != b.ip)
            return a.ip < b.ip;
        return memcmp(a.mac, b.mac, sizeof a.mac) < 0;
    });
    const uint32_t room = *count;
    const size_t stored = std::min<size_t>(room, found.size());
    for (size_t i = 0; i < stored; ++i)
        Fill(found[i], &boards[i]);
    *count = static_cast<uint32_t>(found.size());
    return found.size() > room ? ENOBUFS : 0;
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

    Socket socket;
    if (int error = OpenSocket(socket))
        return static_cast<uint32_t>(error);
    uint8_t request[VCN_WIRE_REQUEST_SIZE];
    vcn_wire_encode_assign(&assign, request, sizeof request);
    if (int error = SendRequest(socket.fd, where, request, sizeof request))
        return static_cast<uint32_t>(error);

    uint8_t buffer[VCN_WIRE_MAX_SIZE + 1];
    for (;;) {
        ssize_t got = Receive(socket.fd, deadline, buffer, sizeof buffer);
        if (got < 0)
            return static_cast<uint32_t>(-got);
        if (got == 0)
            return ETIMEDOUT;
        vcn_assign_reply reply{};
        if (vcn_wire_decode_assign_reply(buffer, static_cast<size_t>(got), &reply) != 0 ||
            reply.request_id != assign.request_id ||
            memcmp(reply.mac, assign.mac, sizeof reply.mac) != 0)
            continue;
        switch (reply.status) {
        case VCN_ASSIGN_TAKEN:
            return 0;
        case VCN_ASSIGN_REFUSED:
            return EINVAL;
        case VCN_ASSIGN_CLOSED:
            return EACCES;
        default:
            return EPROTO;
        }
    }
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

VCETHW_API uint32_t VCN_AssignByMac(const char* target, const uint8_t* mac, const char* ip,
                                    const char* mask, const char* gateway, uint32_t timeout_ms)
{
    return Assign(target, mac, ip, mask, gateway, timeout_ms);
}

} // extern "C"
