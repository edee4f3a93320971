/*
 * Exchanges UDP datagrams with a test network segment through one socket created by RunInComputer.
 * Open has to succeed before Send or WaitFor can do anything; both return false while fd is
 * negative. WaitFor and Drain pull datagrams in through ReadOne and append them to received, which
 * keeps growing until Close empties it. A Linux socket stays in the network namespace where it was
 * created, so the later calls use fd directly.
 */
#include "discovery_probe.h"

#include "netns_segment.h"

#include <QDeadlineTimer>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TDiscoveryProbe::~TDiscoveryProbe()
{
    Close();
}

bool TDiscoveryProbe::Open(const TNetnsSegment& segment, QString* error)
{
    // Drops any earlier socket and its datagrams, and leaves fd at -1 so that the check after the
    // callback can detect a failure.
    Close();
    QString problem;
    bool ran = segment.RunInComputer(
        [&] {
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (s < 0) {
                problem = QStringLiteral("socket: %1").arg(strerror(errno));
                return;
            }
            const int on = 1;
            const QByteArray device = TNetnsSegment::ComputerInterface().toLatin1();
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_ANY);
            socklen_t length = sizeof any;
            // Broadcast sends are refused without SO_BROADCAST, and IP_PKTINFO makes the kernel
            // attach the destination address that ReadOne extracts. Binding with port 0 lets the
            // kernel pick a free port, which getsockname then writes back into any.
            if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
                setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
                setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, device.constData(),
                           static_cast<socklen_t>(device.size())) != 0 ||
                bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
                getsockname(s, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
                // The message is built before close(), which may overwrite errno.
                problem = QStringLiteral("probe socket: %1").arg(strerror(errno));
                close(s);
                return;
            }
            fd = s;
            port = ntohs(any.sin_port);
        },
        &problem);
    // The callback can run and still fail, so fd is tested as well as ran.
    if (!ran || fd < 0) {
        *error = problem;
        return false;
    }
    return true;
}

void TDiscoveryProbe::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    received.clear();
}

bool TDiscoveryProbe::Send(quint32 address, const QByteArray& bytes, quint16 toPort)
{
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(toPort);
    return sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                  reinterpret_cast<sockaddr*>(&to), sizeof to) == bytes.size();
}

bool TDiscoveryProbe::ReadOne(int timeoutMs, TDatagram* datagram)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0)
        return false;
    char buffer[2048];
    char control[256];
    sockaddr_in from{};
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps this from blocking past the timeout if poll reported data that is no
    // longer there to read.
    ssize_t size = recvmsg(fd, &message, MSG_DONTWAIT);
    if (size < 0)
        return false;
    datagram->from = ntohl(from.sin_addr.s_addr);
    datagram->fromPort = ntohs(from.sin_port);
    // Stays 0 when no packet info arrives with the datagram.
    datagram->to = 0;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item))
        if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out because CMSG_DATA is not guaranteed to be aligned for in_pktinfo.
            memcpy(&info, CMSG_DATA(item), sizeof info);
            datagram->to = ntohl(info.ipi_addr.s_addr);
        }
    datagram->bytes = QByteArray(buffer, static_cast<int>(size));
    return true;
}

// Tests only datagrams read during this call, not those already in received; ones that do not
// match are kept there too.
bool TDiscoveryProbe::WaitFor(const std::function<bool(const TDatagram&)>& wanted, int timeoutMs)
{
    if (fd < 0)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        TDatagram datagram;
        // Each pass waits only for the time left: with a 500 ms timeout, an unrelated datagram
        // after 200 ms leaves at most 300 ms. A failed read before the deadline, such as an
        // interrupted poll, just goes round again.
        if (ReadOne(static_cast<int>(qMax<qint64>(0, deadline.remainingTime())), &datagram)) {
            received.append(datagram);
            if (wanted(datagram))
                return true;
        } else if (deadline.hasExpired()) {
            return false;
        }
    }
}

void TDiscoveryProbe::Drain()
{
    TDatagram datagram;
    // A zero timeout takes what is already queued and stops at the first read that yields nothing.
    while (fd >= 0 && ReadOne(0, &datagram))
        received.append(datagram);
}
