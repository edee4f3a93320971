#include "board_commands.h"

#include "net_parse.h"
#include "vcethw.h"

#include <cerrno>

namespace kvqctl
{
namespace
{

// One connection for the length of a command.
class TConnection
{
public:
    explicit TConnection(const std::string& host)
    {
        errno = 0;
        handle = VCN_Connect(host.c_str(), 0);
        error = handle != 0 ? 0 : (errno != 0 ? errno : EIO);
    }
    ~TConnection() { VCN_Disconnect(handle); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    uint32_t handle = 0;
    int error = 0;
};

THostResult Failed(uint32_t code)
{
    THostResult result;
    result.error = static_cast<int>(code);
    return result;
}

THostResult Succeeded(std::string line)
{
    THostResult result;
    result.line = std::move(line);
    return result;
}

uint32_t ReadOutputs(uint32_t handle, uint8_t* value)
{
    uint32_t count = 1;
    return VCN_DIO_ReadAll(handle, &count, value);
}

uint32_t WriteOutputs(uint32_t handle, uint8_t value)
{
    uint32_t count = 1;
    return VCN_DIO_WriteAll(handle, &count, &value);
}

uint32_t ReadInfo(uint32_t handle, VCN_BoardInfo* info)
{
    *info = VCN_BoardInfo{};
    info->size = sizeof *info;
    return VCN_GetInfo(handle, info);
}

} // namespace

THostResult InfoCommand(TOutputForm form, const std::string& host)
{
    TConnection board(host);
    if (board.error != 0)
        return Failed(board.error);
    VCN_BoardInfo info;
    if (const uint32_t code = ReadInfo(board.handle, &info))
        return Failed(code);
    return Succeeded(InfoLine(form, host, info));
}

THostResult ReadCommand(TOutputForm form, const std::string& host)
{
    TConnection board(host);
    if (board.error != 0)
        return Failed(board.error);
    uint8_t value = 0;
    if (const uint32_t code = ReadOutputs(board.handle, &value))
        return Failed(code);
    return Succeeded(ReadLine(form, host, value));
}

THostResult WriteCommand(TOutputForm form, const std::string& host, uint8_t value)
{
    TConnection board(host);
    if (board.error != 0)
        return Failed(board.error);
    if (const uint32_t code = WriteOutputs(board.handle, value))
        return Failed(code);
    return Succeeded(WriteLine(form, host, value, -1));
}

THostResult WriteBitsCommand(TOutputForm form, const std::string& host,
                             const std::vector<TBitChange>& changes)
{
    TConnection board(host);
    if (board.error != 0)
        return Failed(board.error);
    uint8_t before = 0;
    if (const uint32_t code = ReadOutputs(board.handle, &before))
        return Failed(code);
    // Another client may write between the read and the write; the board
    // offers no single-request read-modify-write of the whole byte.
    const uint8_t after = ApplyBitChanges(before, changes);
    if (const uint32_t code = WriteOutputs(board.handle, after))
        return Failed(code);
    return Succeeded(WriteLine(form, host, after, before));
}

THostResult SetNetCommand(TOutputForm form, const std::string& host, const std::string& ip,
                          const std::string& mask, const std::string& gateway)
{
    uint32_t ipValue = 0, maskValue = 0, gatewayValue = 0;
    if (vcn_parse_network(ip.c_str(), mask.c_str(), gateway.c_str(), &ipValue, &maskValue,
                          &gatewayValue) != 0)
        return Failed(EINVAL);
    TConnection board(host);
    if (board.error != 0)
        return Failed(board.error);
    if (const uint32_t code =
            VCN_ChangeNetworking(board.handle, ip.c_str(), mask.c_str(), gateway.c_str()))
        return Failed(code);
    return Succeeded(SetNetLine(form, host, ipValue, maskValue, gatewayValue));
}

THostResult WatchdogCommand(TOutputForm form, const std::string& host, uint32_t timeoutMs,
                            int safeByte)
{
    TConnection board(host);
    if (board.error != 0)
        return Failed(board.error);
    if (safeByte < 0) {
        VCN_BoardInfo info;
        if (const uint32_t code = ReadInfo(board.handle, &info))
            return Failed(code);
        safeByte = info.safe_byte;
    }
    if (const uint32_t code =
            VCN_SetWatchdog(board.handle, timeoutMs, static_cast<uint32_t>(safeByte)))
        return Failed(code);
    return Succeeded(WatchdogLine(form, host, timeoutMs, static_cast<uint8_t>(safeByte)));
}

} // namespace kvqctl
