// Whether an IPv4 address is taken on its segment, without privileges: the
// kernel resolves the address on the interface that holds its subnet (one
// empty datagram starts it) and its neighbour entry tells the answer. This
// probes the way RFC 5227 does (an ARP request nobody should answer) but
// leaves the probing to the kernel.
#include "vcethw.h"

#include "net_parse.h"
#include "send_through.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// An unused port: the datagram only makes the kernel resolve the address;
// a host that gets it drops it (discard service) or answers with an ICMP
// error that nobody reads.
constexpr uint16_t DiscardPort = 9;

class Fd
{
public:
    explicit Fd(int value) : fd(value) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    const int fd;
};

struct Subnet {
    int index = 0;
    in_addr source{};
    uint32_t mask = 0; // host byte order
    bool found = false;
    bool own = false;
};

// The interface whose subnet holds `ip` (up, not loopback, with ARP), and
// whether `ip` is one of this computer's own addresses on any interface but
// loopback.
int FindSubnet(uint32_t ip, Subnet* subnet)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0)
            continue;
        const uint32_t address =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        // Loopback is no segment: the emulator's boards live there.
        if (address == ip && (entry->ifa_flags & IFF_LOOPBACK) == 0)
            subnet->own = true;
        if (subnet->found || entry->ifa_netmask == nullptr ||
            (entry->ifa_flags & (IFF_LOOPBACK | IFF_NOARP | IFF_POINTOPOINT)) != 0)
            continue;
        const uint32_t mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        if (mask == 0 || (address & mask) != (ip & mask))
            continue;
        const int index = static_cast<int>(if_nametoindex(entry->ifa_name));
        if (index == 0)
            continue;
        subnet->found = true;
        subnet->index = index;
        subnet->mask = mask;
        subnet->source.s_addr = htonl(address);
    }
    freeifaddrs(list);
    return 0;
}

// One empty datagram to ip out of the interface, so that the kernel
// resolves the address there (or finds it already known).
int SendTrigger(uint32_t ip, const Subnet& subnet)
{
    Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0)
        return errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(DiscardPort);
    const int sent =
        SendThrough(socket.fd, nullptr, 0, to, subnet.index, subnet.source, MSG_DONTWAIT);
    // The datagram waits for the answer in the kernel's queue, or was
    // dropped when the queue was full: the entry is made either way.
    if (sent == EAGAIN || sent == ENOBUFS || sent == EHOSTUNREACH)
        return 0;
    return sent;
}

struct Neighbour {
    bool exists = false;
    uint16_t state = 0;
    bool hasMac = false;
    uint8_t mac[6] = {};
};

// Asks the kernel for its one entry of ip on the interface (never a dump of
// the table, which may hold a thousand boards).
int ReadNeighbour(int fd, uint32_t ip, int index, uint32_t sequence, Neighbour* neighbour)
{
    struct {
        nlmsghdr header;
        ndmsg body;
        char attributes[RTA_SPACE(sizeof(uint32_t))];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg) + RTA_SPACE(sizeof(uint32_t)));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    request.body.ndm_family = AF_INET;
    request.body.ndm_ifindex = index;
    auto* destination = reinterpret_cast<rtattr*>(request.attributes);
    destination->rta_type = NDA_DST;
    destination->rta_len = RTA_LENGTH(sizeof(uint32_t));
    const uint32_t wire = htonl(ip);
    memcpy(RTA_DATA(destination), &wire, sizeof wire);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return errno;

    alignas(nlmsghdr) char buffer[4096];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, 500);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0 ? ETIMEDOUT : errno;
        const ssize_t bytes = recv(fd, buffer, sizeof buffer, 0);
        if (bytes < 0 && errno == EINTR)
            continue;
        if (bytes < 0)
            return errno;
        int length = static_cast<int>(bytes);
        for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, length);
             reply = NLMSG_NEXT(reply, length)) {
            if (reply->nlmsg_seq != sequence)
                continue; // an answer to an earlier request that timed out
            if (reply->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
                if (error->error == -ENOENT) {
                    *neighbour = Neighbour{};
                    return 0;
                }
                return error->error == 0 ? EPROTO : -error->error;
            }
            if (reply->nlmsg_type != RTM_NEWNEIGH || reply->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
                continue;
            const auto* body = static_cast<const ndmsg*>(NLMSG_DATA(reply));
            *neighbour = Neighbour{};
            neighbour->exists = true;
            neighbour->state = body->ndm_state;
            int left = static_cast<int>(reply->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
            for (auto* attribute =
                     reinterpret_cast<rtattr*>(reinterpret_cast<char*>(const_cast<ndmsg*>(body)) +
                                               NLMSG_ALIGN(sizeof(ndmsg)));
                 RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
                if (attribute->rta_type == NDA_LLADDR && RTA_PAYLOAD(attribute) == 6) {
                    memcpy(neighbour->mac, RTA_DATA(attribute), 6);
                    neighbour->hasMac = true;
                }
            }
            return 0;
        }
    }
}

// Someone answered for the address, now or not long ago.
bool Answered(const Neighbour& neighbour)
{
    return neighbour.exists && neighbour.hasMac &&
           (neighbour.state &
            (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT)) != 0;
}

uint32_t Check(const char* ipText, const uint8_t* keeperMac, uint32_t timeoutMs, uint32_t* use,
               uint8_t* mac)
{
    uint32_t ip = 0;
    if (ipText == nullptr || use == nullptr || mac == nullptr || vcn_parse_ipv4(ipText, &ip) != 0 ||
        timeoutMs > VCN_DISCOVER_MAX_TIMEOUT_MS)
        return EINVAL;
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::milliseconds(timeoutMs == 0 ? VCN_CHECK_ADDRESS_TIMEOUT_MS : timeoutMs);
    memset(mac, 0, 6);
    Subnet subnet;
    if (int error = FindSubnet(ip, &subnet))
        return static_cast<uint32_t>(error);
    if (subnet.own) {
        *use = VCN_ADDRESS_OWN;
        return 0;
    }
    if (!subnet.found) {
        *use = VCN_ADDRESS_UNCHECKED;
        return 0;
    }
    const uint32_t hostBits = ~subnet.mask;
    if (hostBits > 1 && ((ip & hostBits) == 0 || (ip & hostBits) == hostBits)) {
        *use = VCN_ADDRESS_NOT_HOST;
        return 0;
    }

    Fd netlink(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (netlink.fd < 0)
        return static_cast<uint32_t>(errno);
    uint32_t sequence = 1;
    Neighbour neighbour;
    // An entry the kernel already holds answers at once; a failed one is
    // tried again by the datagram below.
    if (int error = ReadNeighbour(netlink.fd, ip, subnet.index, sequence++, &neighbour))
        return static_cast<uint32_t>(error);
    if (!Answered(neighbour)) {
        if (int error = SendTrigger(ip, subnet))
            return static_cast<uint32_t>(error);
        // The kernel asks at once and again each second; an answer comes in
        // milliseconds. Polling the one entry costs a few hundred bytes.
        auto pause = std::chrono::milliseconds(2);
        bool seen = false;
        for (;;) {
            if (int error = ReadNeighbour(netlink.fd, ip, subnet.index, sequence++, &neighbour))
                return static_cast<uint32_t>(error);
            seen = seen || neighbour.exists;
            if (Answered(neighbour) || (neighbour.exists && (neighbour.state & NUD_FAILED) != 0) ||
                Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
        // No entry at all: the kernel's table was full, so nothing was asked.
        if (!seen)
            return ENOBUFS;
    }
    if (!Answered(neighbour)) {
        *use = VCN_ADDRESS_FREE;
        return 0;
    }
    memcpy(mac, neighbour.mac, 6);
    const bool keeper = keeperMac != nullptr && memcmp(keeperMac, neighbour.mac, 6) == 0;
    *use = keeper ? VCN_ADDRESS_FREE : VCN_ADDRESS_IN_USE;
    return 0;
}

} // namespace

extern "C" {

VCETHW_API uint32_t VCN_CheckAddress(const char* ip, const uint8_t* keeper_mac, uint32_t timeout_ms,
                                     uint32_t* use, uint8_t* mac)
{
    try {
        return Check(ip, keeper_mac, timeout_ms, use, mac);
    } catch (...) {
        return ENOMEM;
    }
}

} // extern "C"
