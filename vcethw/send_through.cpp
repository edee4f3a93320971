/*
 * Sends one datagram with a control message that sets the outgoing interface and source address
 * for this send alone, leaving the socket's own options unchanged.
 */
#include "send_through.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

int SendThrough(int fd, const uint8_t* data, size_t size, const sockaddr_in& to, int index,
                in_addr source, int flags)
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
    // Needs msg_control and msg_controllen set first, as it finds the header through them.
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = index;
    info.ipi_spec_dst = source;
    // Copied bytewise, because CMSG_DATA need not be aligned for in_pktinfo.
    memcpy(CMSG_DATA(header), &info, sizeof info);
    return sendmsg(fd, &message, MSG_NOSIGNAL | flags) == static_cast<ssize_t>(size) ? 0 : errno;
}
