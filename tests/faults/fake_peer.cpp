#include "fake_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{

bool SendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reply to the identity read (input registers 0..1): product 0x7720, version 1.
QByteArray IdentityReply(const QByteArray& request, bool sameTransaction)
{
    QByteArray reply = request.left(4);
    if (!sameTransaction)
        reply[1] = char(reply[1] ^ 0x5A);
    reply += QByteArray::fromHex("0007");
    reply += request.mid(6, 1);
    reply += QByteArray::fromHex("040477200001");
    return reply;
}

} // namespace

TFakePeer::TFakePeer(Mode behaviour) : mode(behaviour)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0 ||
        pipe2(wake, O_CLOEXEC) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    listener = fd;
    port = ntohs(where.sin_port);
    thread = std::thread([this] { Run(); });
}

TFakePeer::~TFakePeer()
{
    if (thread.joinable()) {
        char stop = 0;
        (void)!write(wake[1], &stop, 1);
        thread.join();
    }
    for (int fd : {listener, wake[0], wake[1]})
        if (fd >= 0)
            close(fd);
}

int TFakePeer::Accepted() const
{
    std::lock_guard<std::mutex> guard(countLock);
    return accepted;
}

bool TFakePeer::WaitUntilAllClosed(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(countLock);
    return counted.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        pollfd queued = {listener, POLLIN, 0};
        return hungUp == accepted && poll(&queued, 1, 0) == 0;
    });
}

QByteArray TFakePeer::Address() const
{
    return QByteArray("127.0.0.1:") + QByteArray::number(port);
}

void TFakePeer::Run()
{
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        int connection;
        {
            std::lock_guard<std::mutex> guard(countLock);
            connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            ++accepted;
        }
        const bool clientClosed = Serve(connection);
        close(connection);
        if (clientClosed) {
            std::lock_guard<std::mutex> guard(countLock);
            ++hungUp;
            counted.notify_all();
        }
    }
}

bool TFakePeer::Serve(int connection)
{
    if (mode == CountOnly)
        return false;
    QByteArray pending;
    int requests = 0;
    for (;;) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return false; // the test is over; leave the stop byte for Run()
        char buffer[512];
        ssize_t n = recv(connection, buffer, mode == CloseAfterFirstByte ? 1 : sizeof buffer, 0);
        if (n <= 0)
            return true;
        if (mode == CloseAfterFirstByte)
            return false;
        pending.append(buffer, n);
        // Whole MBAP frames only.
        while (pending.size() >= 7) {
            const int length = (uchar(pending[4]) << 8 | uchar(pending[5])) + 6;
            if (pending.size() < length)
                break;
            const QByteArray request = pending.left(length);
            pending.remove(0, length);
            const bool first = requests++ == 0;
            QByteArray reply;
            switch (mode) {
            case Garbage:
                reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                break;
            case GarbageAfterIdentity:
                reply = first ? IdentityReply(request, true)
                              : QByteArray::fromHex("deadbeef00000000ffffffff0102030405");
                break;
            case WrongTransaction:
                reply = IdentityReply(request, false);
                break;
            case SilentAfterIdentity:
                if (first)
                    reply = IdentityReply(request, true);
                break;
            case HalfReplyAfterIdentity:
                // A write-coils reply is 12 bytes; send its first six.
                reply = first ? IdentityReply(request, true) : request.left(6);
                break;
            default:
                break;
            }
            if (!reply.isEmpty() && !SendAll(connection, reply))
                return true;
        }
    }
}
