/*
 * Wraps one non-blocking IPv4 UDP socket for a poll loop, taking and giving addresses and ports in
 * host byte order and converting them at the system calls. Open has to succeed before Receive or
 * Send can do anything useful. Receive reports the interface index that a caller hands back to
 * Send, so that a reply leaves where its request arrived. IsLoopbackInterface works without an
 * open DiscoverySocket.
 */
#include "discovery_socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

DiscoverySocket::~DiscoverySocket()
{
    if (fd >= 0)
        close(fd);
}

int DiscoverySocket::Open(uint32_t wantedAddress, uint16_t wantedPort)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return errno;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Has the kernel attach an in_pktinfo to incoming datagrams; without it Receive would skip
    // them all.
    setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    const bool loopback = (wantedAddress >> 24) == 127;
    if (!loopback)
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(wantedAddress);
    where.sin_port = htons(wantedPort);
    if (bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(s);
        return error;
    }
    socklen_t length = sizeof where;
    // Reads back the port the system picked when wantedPort is 0.
    getsockname(s, reinterpret_cast<sockaddr*>(&where), &length);
    if (fd >= 0)
        close(fd);
    fd = s;
    port = ntohs(where.sin_port);
    address = wantedAddress;
    onLoopback = loopback;
    return 0;
}

bool DiscoverySocket::Receive(Datagram* datagram)
{
    for (;;) {
        sockaddr_in from{};
        iovec io{datagram->data, sizeof datagram->data};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        // Built afresh on each pass, since recvmsg overwrites the name and control lengths with
        // what it stored.
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &message, 0);
        if (n < 0)
            return false; // EAGAIN: all read
        // Set when the datagram was longer than the buffer; one of exactly VCN_WIRE_MAX_SIZE + 1
        // bytes still gets through, with that size.
        if (message.msg_flags & MSG_TRUNC)
            continue;
        const in_pktinfo* info = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
        if (info == nullptr)
            continue;
        datagram->size = static_cast<size_t>(n);
        // ipi_addr is the destination from the packet's header, so a broadcast is recognisable
        // even on a socket bound to 0.0.0.0.
        datagram->addresses = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
                               ntohl(info->ipi_addr.s_addr)};
        datagram->interfaceIndex = info->ipi_ifindex;
        return true;
    }
}

int DiscoverySocket::Send(const std::vector<uint8_t>& bytes, uint32_t to, uint16_t toPort,
                          int interfaceIndex, uint32_t source)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(to);
    where.sin_port = htons(toPort);
    iovec io{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &where;
    message.msg_namelen = sizeof where;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Gives null unless msg_control and msg_controllen are already set.
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    // Out through the interface the request came in on (there may be no
    // route to the requester), from the board's own address.
    in_pktinfo info{};
    info.ipi_ifindex = interfaceIndex;
    // On sending, ipi_spec_dst selects the source address.
    info.ipi_spec_dst.s_addr = htonl(source);
    memcpy(CMSG_DATA(c), &info, sizeof info);
    if (sendmsg(fd, &message, 0) >= 0)
        return 0;
    // A board whose address this host lacks still answers, from any (a
    // finder that checks the sender drops it).
    info.ipi_spec_dst.s_addr = htonl(INADDR_ANY);
    // The control buffer holds a copy of info, so the change must be copied in again.
    memcpy(CMSG_DATA(c), &info, sizeof info);
    return sendmsg(fd, &message, 0) >= 0 ? 0 : errno;
}

bool DiscoverySocket::IsLoopbackInterface(int index)
{
    char name[IF_NAMESIZE];
    if (index <= 0 || if_indextoname(static_cast<unsigned>(index), name) == nullptr)
        return true;
    // Serves only as a handle for the ioctl.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return true;
    ifreq request{};
    memcpy(request.ifr_name, name, sizeof request.ifr_name);
    // A failed ioctl already yields true, so ifr_flags is read only once the kernel has filled it.
    bool loopback = ioctl(s, SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_LOOPBACK);
    close(s);
    return loopback;
}
