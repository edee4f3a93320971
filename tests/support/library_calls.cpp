#include "library_calls.h"

#include "vcethw.h"

#include <QElapsedTimer>

#include <cerrno>

TConnectResult TimedConnect(const QByteArray& address)
{
    QElapsedTimer timer;
    timer.start();
    errno = 0;
    const uint32_t handle = VCN_Connect(address.constData(), 0);
    const int error = errno;
    return {handle, handle ? 0 : error, timer.elapsed()};
}

uint32_t WriteByte(uint32_t handle, uint8_t value)
{
    uint32_t count = 1;
    return VCN_DIO_WriteAll(handle, &count, &value);
}

TCallResult TimedWrite(uint32_t handle, uint8_t value)
{
    QElapsedTimer timer;
    timer.start();
    const uint32_t code = WriteByte(handle, value);
    return {code, timer.elapsed()};
}

bool IsSocketError(uint32_t code)
{
    return code == ECONNRESET || code == EPIPE || code == ECONNABORTED || code == ETIMEDOUT ||
           code == ENOTCONN;
}
