#include "loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

TClosedLoopbackPort::TClosedLoopbackPort()
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
        port = ntohs(where.sin_port);
    } else {
        close(fd);
        fd = -1;
    }
}

TClosedLoopbackPort::~TClosedLoopbackPort()
{
    if (fd >= 0)
        close(fd);
}

QByteArray TClosedLoopbackPort::Address() const
{
    return QByteArrayLiteral("127.0.0.1:") + QByteArray::number(port);
}

int TClosedLoopbackPort::Release()
{
    const int handedOver = fd;
    fd = -1;
    port = 0;
    return handedOver;
}

uint16_t ClosedLoopbackPort()
{
    // Kept until exit: giving the port back would let the system hand it to
    // the next socket that binds, e.g. an emulator started on port 0.
    static std::mutex guard;
    static std::vector<std::unique_ptr<TClosedLoopbackPort>> held;
    std::lock_guard<std::mutex> lock(guard);
    held.push_back(std::make_unique<TClosedLoopbackPort>());
    return held.back()->Port();
}
