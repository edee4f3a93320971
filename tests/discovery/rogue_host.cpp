/*
 * Plays a host that answers or floods a segment with hand-made datagrams. Open() must succeed
 * first: it makes the socket inside the host's namespace and the pipe that ends the worker thread.
 * Answer() and Flood() each stop the previous worker and start their own, so at most one runs at a
 * time, and both send through Send(). Requests are shared with the test's thread under a mutex.
 */
#include "rogue_host.h"

#include "discovery_datagrams.h"
#include "netns_segment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

TRogueHost::~TRogueHost()
{
    // The worker must have ended before its descriptors are closed, or it could go on polling
    // numbers that by then belong to something else.
    Stop();
    for (int descriptor : {fd, stopPipe[0], stopPipe[1]})
        if (descriptor >= 0)
            close(descriptor);
}

bool TRogueHost::Open(const TNetnsSegment& segment, const QString& role, QString* error)
{
    QString problem;
    const bool ran = segment.RunInHost(
        role,
        [&] {
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_ANY);
            any.sin_port = htons(7720);
            if (s < 0 || setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
                bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
                problem = QStringLiteral("rogue socket: %1").arg(strerror(errno));
                if (s >= 0)
                    close(s);
                return;
            }
            // Stored only once bound, so fd never holds a half-prepared socket. It stays in the
            // host's namespace after the thread that made it is gone.
            fd = s;
        },
        &problem);
    if (!ran || fd < 0 || pipe2(stopPipe, O_CLOEXEC) != 0) {
        *error = problem.isEmpty() ? QStringLiteral("rogue host: no socket") : problem;
        return false;
    }
    return true;
}

void TRogueHost::Send(const TRogueReply& reply, const TRogueRequest& request)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Zero in `to` or `toPort` means the sender of the request, so a plain reply needs only its
    // bytes.
    to.sin_addr.s_addr = htonl(reply.to != 0 ? reply.to : request.from);
    to.sin_port = htons(reply.toPort != 0 ? reply.toPort : request.fromPort);
    iovec part{const_cast<char*>(reply.bytes.constData()), size_t(reply.bytes.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // IP_PKTINFO sets the source address of this one datagram, which lets a host with several
    // addresses choose which one it answers from. Without it the kernel picks.
    if (reply.source != 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(reply.source);
        memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    if (sendmsg(fd, &message, MSG_DONTWAIT) >= 0)
        ++sent;
}

void TRogueHost::Answer(Answerer answerer, std::function<void()> afterSending)
{
    Stop();
    thread = std::thread([this, answerer, afterSending] {
        for (;;) {
            pollfd waiting[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            // The wait has no timeout; the byte that Stop() writes to the pipe is what wakes it.
            if (poll(waiting, 2, -1) < 0 && errno != EINTR)
                return;
            if (waiting[1].revents != 0)
                return;
            if ((waiting[0].revents & POLLIN) == 0)
                continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // Linux may report a datagram as readable and then drop it, for instance for a bad
            // checksum. A blocking read would then hang where Stop() cannot reach it.
            const ssize_t got = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0)
                continue;
            TRogueRequest request;
            request.from = ntohl(from.sin_addr.s_addr);
            request.fromPort = ntohs(from.sin_port);
            request.bytes = QByteArray(buffer, int(got));
            {
                // Held just for the append, so the answerer and afterSending may call Requests()
                // without a deadlock.
                std::lock_guard<std::mutex> guard(lock);
                requests.push_back(request);
            }
            for (const TRogueReply& reply : answerer(request))
                Send(reply, request);
            if (afterSending)
                afterSending();
        }
    });
}

void TRogueHost::Flood(quint32 address, int perSecond)
{
    Stop();
    thread = std::thread([this, address, perSecond] {
        using Clock = std::chrono::steady_clock;
        // Due times count from this one start, so delays do not add up. At 200 per second, n = 3
        // is due after 15000 microseconds; a thread that fell behind sends without waiting until
        // it has caught up. perSecond must not be zero, as it is a divisor.
        const auto start = Clock::now();
        TRogueRequest target;
        target.from = address;
        target.fromPort = 7720;
        for (long long n = 0;; ++n) {
            // The pace: the n-th find leaves n/perSecond seconds after the first.
            const auto due = start + std::chrono::microseconds(1000000LL * n / perSecond);
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            pollfd stop{stopPipe[0], POLLIN, 0};
            // The poll is both the pause and the check for Stop(), so even with no time left to
            // wait a stop is noticed before each send.
            if (poll(&stop, 1, wait > 0 ? int(wait) : 0) != 0)
                return;
            TRogueReply find;
            // The number starts at 1 and wraps within 16 bits: n = 65535 gives 0.
            find.bytes = FindDatagram(static_cast<quint16>(n + 1));
            Send(find, target);
        }
    });
}

void TRogueHost::Stop()
{
    // No worker was started, or it was already joined, so writing a byte now would end the next
    // one at once.
    if (!thread.joinable())
        return;
    if (write(stopPipe[1], "x", 1) != 1)
        return;
    thread.join();
    char drained;
    (void)!read(stopPipe[0], &drained, 1); // the byte written above: the next thread starts clean
}

std::vector<TRogueRequest> TRogueHost::Requests()
{
    std::lock_guard<std::mutex> guard(lock);
    return requests;
}
