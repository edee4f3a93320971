#include "errno_name.h"

#include <cerrno>
#include <cstring>

namespace kvqctl
{

std::string ErrnoName(int code)
{
    // Linux gives ENOTSUP and EWOULDBLOCK the values of EOPNOTSUPP and EAGAIN,
    // so the table names each value once, as the library's header does.
    static const struct {
        int code;
        const char* name;
    } Names[] = {
        {EPERM, "EPERM"},
        {EINTR, "EINTR"},
        {EIO, "EIO"},
        {EBADF, "EBADF"},
        {EAGAIN, "EAGAIN"},
        {ENOMEM, "ENOMEM"},
        {EACCES, "EACCES"},
        {EBUSY, "EBUSY"},
        {ENODEV, "ENODEV"},
        {EINVAL, "EINVAL"},
        {ENFILE, "ENFILE"},
        {EMFILE, "EMFILE"},
        {EPIPE, "EPIPE"},
        {ENOSYS, "ENOSYS"},
        {EPROTO, "EPROTO"},
        {EOPNOTSUPP, "EOPNOTSUPP"},
        {EADDRINUSE, "EADDRINUSE"},
        {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
        {ENETDOWN, "ENETDOWN"},
        {ENETUNREACH, "ENETUNREACH"},
        {ENETRESET, "ENETRESET"},
        {ECONNABORTED, "ECONNABORTED"},
        {ECONNRESET, "ECONNRESET"},
        {ENOBUFS, "ENOBUFS"},
        {ENOTCONN, "ENOTCONN"},
        {ETIMEDOUT, "ETIMEDOUT"},
        {ECONNREFUSED, "ECONNREFUSED"},
        {EHOSTDOWN, "EHOSTDOWN"},
        {EHOSTUNREACH, "EHOSTUNREACH"},
    };
    for (const auto& entry : Names)
        if (entry.code == code)
            return entry.name;
    return "E" + std::to_string(code);
}

std::string ErrnoText(int code)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

} // namespace kvqctl
