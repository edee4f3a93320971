// Device network library: Modbus/TCP client for the digital-output board.
#include "vcethw.h"

#include "board_registers.h"
#include "net_parse.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <cstddef>

static_assert(offsetof(VCN_BoardInfo, flags) == VCN_BOARDINFO_MIN_SIZE,
              "older programs pass the struct up to watchdog_ms");

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A handle's two time bounds. A connect spends them as lookup (two thirds
// of a request time: 500 ms by default) + TCP connect + identity read, all
// within the call limit.
struct Timeouts {
    std::chrono::milliseconds request{VCN_TIMEOUT_MS};
    std::chrono::milliseconds callLimit{VCN_CALL_LIMIT_MS};

    std::chrono::milliseconds Lookup() const { return request * 2 / 3; }
    // A call waits for another thread's call on the same handle only as
    // long as still leaves one full request time within the call's limit.
    std::chrono::milliseconds HandleWait() const { return callLimit - request; }
};

// 0 means the default; otherwise both within VCN_TIMEOUT_MIN_MS..MAX_MS and
// the call limit no shorter than a request.
bool MakeTimeouts(uint32_t requestMs, uint32_t callLimitMs, Timeouts* result)
{
    const uint32_t request = requestMs == 0 ? VCN_TIMEOUT_MS : requestMs;
    const uint32_t limit = callLimitMs == 0 ? VCN_CALL_LIMIT_MS : callLimitMs;
    if (request < VCN_TIMEOUT_MIN_MS || request > VCN_TIMEOUT_MAX_MS ||
        limit < VCN_TIMEOUT_MIN_MS || limit > VCN_TIMEOUT_MAX_MS || limit < request)
        return false;
    result->request = std::chrono::milliseconds(request);
    result->callLimit = std::chrono::milliseconds(limit);
    return true;
}

struct Connection {
    Connection(modbus_t* context, const sockaddr_in& where, uint16_t boardVersion,
               const Timeouts& bounds)
        : ctx(context), peer(where), version(boardVersion)
    {
        SetTimeouts(bounds);
    }
    ~Connection()
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::timed_mutex lock; // a libmodbus context is not thread-safe
    modbus_t* ctx;
    sockaddr_in peer;
    uint16_t version;
    // The stream is out of step (a reply may still be on its way, or one
    // came for another request): the next call reconnects first.
    bool outOfStep = false;

    // Set from any thread, read at the start of each call: one word, so that
    // a call never sees one value of a pair without the other.
    void SetTimeouts(const Timeouts& bounds)
    {
        timeouts.store(uint64_t(bounds.request.count()) << 32 | uint64_t(bounds.callLimit.count()));
    }
    Timeouts GetTimeouts() const
    {
        const uint64_t both = timeouts.load();
        Timeouts bounds;
        bounds.request = std::chrono::milliseconds(both >> 32);
        bounds.callLimit = std::chrono::milliseconds(both & 0xFFFFFFFFu);
        return bounds;
    }

private:
    std::atomic<uint64_t> timeouts{0};
};

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<Connection>> connections;
    uint32_t lastHandle = 0;
};

// Never destroyed: a call during process exit must not meet a dead table.
HandleTable& Table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

std::shared_ptr<Connection> Find(uint32_t handle)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.connections.find(handle);
    return it == table.connections.end() ? nullptr : it->second;
}

// libmodbus reports Modbus exceptions and protocol faults as its own errno
// values; callers get plain errno codes.
int MapError(int error)
{
    switch (error) {
    case 0:
        return EIO;
    case EINPROGRESS: // a connect that never completed
        return ETIMEDOUT;
    case EMBXILFUN:
    case EMBXILADD:
        return EOPNOTSUPP;
    case EMBXILVAL:
        return EINVAL;
    case EMBXSFAIL:
    case EMBXNACK:
    case EMBXMEMPAR:
        return EIO;
    case EMBXACK:
    case EMBXSBUSY:
        return EBUSY;
    case EMBXGPATH:
    case EMBXGTAR:
        return EHOSTUNREACH;
    default:
        if (error >= MODBUS_ENOBASE)
            return EPROTO;
        return error > 0 ? error : EIO;
    }
}

// A Modbus exception is a proper answer; any other libmodbus fault means the
// reply did not belong to the request.
bool IsModbusException(int error)
{
    return error >= EMBXILFUN && error <= EMBXGTAR;
}

bool LosesStep(int error)
{
    return error == ETIMEDOUT || error == EINPROGRESS ||
           (error >= MODBUS_ENOBASE && !IsModbusException(error));
}

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects a TCP socket within the deadline. libmodbus's own connect turns
// every error that arrives after the SYN into ECONNREFUSED; this keeps the
// kernel's reason (EHOSTUNREACH, ENETUNREACH, ETIMEDOUT, ...).
int OpenSocket(const sockaddr_in& peer, Clock::time_point deadline,
               std::chrono::milliseconds sendTimeout, int* result)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno;
        while (error == EINPROGRESS || error == EINTR) {
            pollfd waiting{fd, POLLOUT, 0};
            int ready = poll(&waiting, 1, RemainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0) {
                error = errno;
            } else if (ready == 0) {
                error = ETIMEDOUT;
            } else {
                socklen_t length = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
            break;
        }
    }
    if (error == 0) {
        // libmodbus waits with select() before it reads; its sends are
        // blocking, and a send time-out keeps even a full buffer bounded.
        int flags = fcntl(fd, F_GETFL);
        const int on = 1;
        const auto ms = sendTimeout.count();
        timeval sendLimit{static_cast<time_t>(ms / 1000),
                          static_cast<suseconds_t>((ms % 1000) * 1000)};
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0)
            error = errno;
    }
    if (error != 0) {
        close(fd);
        return error;
    }
    *result = fd;
    return 0;
}

// Gives the next request of a call its time: the handle's request time-out,
// cut to what is left of the call's limit. With the byte time-out off,
// libmodbus must receive the whole reply within it.
int ArmRequest(modbus_t* ctx, Clock::time_point deadline, std::chrono::milliseconds request)
{
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return ETIMEDOUT;
    auto wait = std::min<std::chrono::microseconds>(left, request);
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(wait.count() / 1000000),
                                static_cast<uint32_t>(wait.count() % 1000000));
    return 0;
}

struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    std::string address;
};

// Resolves a host name to dotted IPv4 text. getaddrinfo cannot be bounded
// directly, so it runs on a thread of its own that may outlive the wait.
int ResolveHost(const std::string& host, std::chrono::milliseconds limit, std::string* address)
{
    uint32_t numeric;
    if (vcn_parse_ipv4(host.c_str(), &numeric) == 0) {
        *address = host;
        return 0;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host]() {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
            int error = 0;
            std::string text;
            if (rc == 0 && result != nullptr) {
                char buffer[INET_ADDRSTRLEN] = {};
                auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
                if (inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer) != nullptr)
                    text = buffer;
                else
                    error = EHOSTUNREACH;
            } else if (rc == EAI_MEMORY) {
                error = ENOMEM;
            } else if (rc == EAI_AGAIN) {
                error = EAGAIN;
            } else {
                error = EHOSTUNREACH;
            }
            if (result != nullptr)
                freeaddrinfo(result);
            std::lock_guard<std::mutex> guard(lookup->lock);
            lookup->finished = true;
            lookup->error = error;
            lookup->address = text;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return EAGAIN;
    }
    std::unique_lock<std::mutex> guard(lookup->lock);
    if (!lookup->done.wait_for(guard, limit, [&] { return lookup->finished; }))
        return ETIMEDOUT;
    if (lookup->error != 0)
        return lookup->error;
    *address = lookup->address;
    return 0;
}

// A libmodbus context on a socket of our own, bounded by `deadline`.
int OpenContext(const sockaddr_in& peer, Clock::time_point deadline,
                std::chrono::milliseconds sendTimeout, modbus_t** result)
{
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    modbus_t* ctx = modbus_new_tcp(dotted, ntohs(peer.sin_port));
    if (ctx == nullptr)
        return errno == 0 ? ENOMEM : errno;
    modbus_set_slave(ctx, VCN_UNIT_ID);
    modbus_set_byte_timeout(ctx, 0, 0); // the response time-out covers the whole reply
    int fd = -1;
    int error = OpenSocket(peer, deadline, sendTimeout, &fd);
    if (error != 0) {
        modbus_free(ctx);
        return error;
    }
    modbus_set_socket(ctx, fd);
    *result = ctx;
    return 0;
}

struct Connected {
    modbus_t* ctx = nullptr;
    sockaddr_in peer{};
    uint16_t version = 0;
};

int ConnectAndCheck(const char* text, const Timeouts& bounds, Connected* result)
{
    const Clock::time_point deadline = Clock::now() + bounds.callLimit;
    char host[VCN_MAX_HOST_TEXT + 1];
    uint16_t port = 0;
    if (vcn_parse_address(text, host, sizeof host, &port) != 0)
        return EINVAL;

    std::string address;
    int error;
    try {
        error = ResolveHost(host, bounds.Lookup(), &address);
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (error != 0)
        return error;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        return EHOSTUNREACH;

    modbus_t* ctx = nullptr;
    error =
        OpenContext(peer, std::min(deadline, Clock::now() + bounds.request), bounds.request, &ctx);
    if (error != 0)
        return error;

    uint16_t identity[2] = {};
    if (ArmRequest(ctx, deadline, bounds.request) != 0) {
        error = ETIMEDOUT;
    } else if (modbus_read_input_registers(ctx, VCN_REG_PRODUCT, 2, identity) != 2) {
        int raw = errno;
        error = MapError(raw);
        // A Modbus device that rejects or garbles the request is not a board.
        if (raw == EMBXILFUN || raw == EMBXILADD || raw == EMBXILVAL || raw == EMBBADDATA ||
            raw == EMBMDATA || raw == EMBBADEXC || raw == EMBUNKEXC || raw == EMBBADSLAVE)
            error = ENODEV;
    } else if (identity[0] != VCN_PRODUCT_CODE || identity[1] < VCN_PROTOCOL_VERSION_MIN ||
               identity[1] > VCN_PROTOCOL_VERSION) {
        error = ENODEV;
    }
    if (error != 0) {
        modbus_close(ctx);
        modbus_free(ctx);
        return error;
    }
    result->ctx = ctx;
    result->peer = peer;
    result->version = identity[1];
    return 0;
}

// Puts an out-of-step connection back in step on the caller's behalf: a new
// TCP connection to the same board, so that no late reply can be taken for
// the answer to the next request.
int Resynchronise(Connection& connection, Clock::time_point deadline,
                  std::chrono::milliseconds request)
{
    modbus_close(connection.ctx);
    int fd = -1;
    int error =
        OpenSocket(connection.peer, std::min(deadline, Clock::now() + request), request, &fd);
    if (error != 0)
        return error; // still out of step: the next call tries again
    modbus_set_socket(connection.ctx, fd);
    connection.outOfStep = false;
    return 0;
}

// What a request sees of its call: the context, the call's deadline, the
// handle's request time-out and the board's protocol version.
struct Call {
    modbus_t* ctx;
    Clock::time_point deadline;
    std::chrono::milliseconds request;
    uint16_t version;

    // Arms the next request; 0 or ETIMEDOUT when the call's time is used up.
    int Arm() const { return ArmRequest(ctx, deadline, request); }
};

// Runs the requests of one call on a handle under its lock, the whole call
// (lock wait included) within the handle's call limit. `request` returns 0
// or the raw errno of the failed libmodbus call. A Modbus exception's raw
// value is left in *exception.
template <typename Request> uint32_t CallLocked(uint32_t handle, Request request, int* exception)
{
    const Clock::time_point start = Clock::now();
    std::shared_ptr<Connection> connection = Find(handle);
    if (!connection)
        return EBADF;
    const Timeouts bounds = connection->GetTimeouts();
    std::unique_lock<std::timed_mutex> guard(connection->lock, std::defer_lock);
    if (!guard.try_lock_until(start + bounds.HandleWait()))
        return EBUSY;
    const Clock::time_point deadline = start + bounds.callLimit;
    if (connection->outOfStep) {
        int error = Resynchronise(*connection, deadline, bounds.request);
        if (error != 0)
            return static_cast<uint32_t>(MapError(error));
    }
    int error = request(Call{connection->ctx, deadline, bounds.request, connection->version});
    if (error == 0)
        return 0;
    if (IsModbusException(error)) {
        *exception = error;
        return static_cast<uint32_t>(MapError(error));
    }
    if (error == EAGAIN || error == EWOULDBLOCK)
        error = ETIMEDOUT; // the send time-out: part of a request may be on its way
    if (LosesStep(error)) {
        // Close at once, so that a late reply is dropped with the socket.
        modbus_close(connection->ctx);
        connection->outOfStep = true;
    }
    return static_cast<uint32_t>(MapError(error));
}

template <typename Request> uint32_t WithConnection(uint32_t handle, Request request)
{
    int exception = 0;
    const uint32_t result = CallLocked(handle, request, &exception);
    // What the board said, for callers that name it (see vcethw.h); set
    // last, once the handle's lock and connection were let go.
    if (exception != 0)
        errno = exception;
    return result;
}

uint16_t High(uint32_t value)
{
    return static_cast<uint16_t>(value >> 16);
}

uint16_t Low(uint32_t value)
{
    return static_cast<uint16_t>(value);
}

uint32_t Join(const uint16_t* words)
{
    return uint32_t(words[0]) << 16 | words[1];
}

// Reads the output byte: coil n is bit n.
int ReadOutputs(const Call& call, uint8_t* value)
{
    if (int error = call.Arm())
        return error;
    uint8_t bits[VCN_COIL_COUNT] = {};
    if (modbus_read_bits(call.ctx, VCN_COIL_FIRST, VCN_COIL_COUNT, bits) != VCN_COIL_COUNT)
        return errno;
    uint8_t byte = 0;
    for (int n = 0; n < VCN_COIL_COUNT; ++n)
        byte |= static_cast<uint8_t>((bits[n] ? 1u : 0u) << n);
    *value = byte;
    return 0;
}

int ReadInfo(const Call& call, VCN_BoardInfo* info)
{
    uint16_t identity[VCN_REG_INFO_COUNT] = {};
    if (int error = call.Arm())
        return error;
    bool version2 = true;
    if (modbus_read_input_registers(call.ctx, VCN_REG_PRODUCT, VCN_REG_INFO_COUNT, identity) !=
        VCN_REG_INFO_COUNT) {
        // A version-1 board has only the identity registers.
        if (errno != EMBXILADD || call.version >= 2)
            return errno;
        version2 = false;
        if (int error = call.Arm())
            return error;
        if (modbus_read_input_registers(call.ctx, VCN_REG_PRODUCT, 2, identity) != 2)
            return errno;
    }
    uint16_t network[6] = {};
    if (int error = call.Arm())
        return error;
    if (modbus_read_registers(call.ctx, VCN_REG_NET_FIRST, 6, network) != 6)
        return errno;
    uint8_t outputs = 0;
    if (int error = ReadOutputs(call, &outputs))
        return error;
    uint16_t watchdog[2] = {};
    if (version2) {
        if (int error = call.Arm())
            return error;
        if (modbus_read_registers(call.ctx, VCN_REG_WATCHDOG, 2, watchdog) != 2)
            return errno;
    }

    VCN_BoardInfo read{};
    read.size = info->size;
    read.product = identity[0];
    read.version = identity[1];
    for (int i = 0; i < 3; ++i) {
        read.mac[2 * i] = static_cast<uint8_t>(identity[VCN_REG_MAC + i] >> 8);
        read.mac[2 * i + 1] = static_cast<uint8_t>(identity[VCN_REG_MAC + i]);
    }
    read.outputs = outputs;
    read.safe_byte = static_cast<uint8_t>(watchdog[1]);
    read.ip = Join(network);
    read.mask = Join(network + 2);
    read.gateway = Join(network + 4);
    read.status = identity[VCN_REG_STATUS];
    read.uptime_s = Join(identity + VCN_REG_UPTIME_HIGH);
    read.watchdog_ms = uint32_t(watchdog[0]) * VCN_WATCHDOG_UNIT_MS;
    // A program built against an older header has a shorter struct.
    memcpy(info, &read, std::min<size_t>(info->size, sizeof read));
    return 0;
}

// A settings write refused with "illegal function" is the lock at work
// when the status word says so: with `lockedBit` set (a network-settings
// write), or with the setup window closed (the lock's own register, when
// lockedBit is 0). Anything else stays the board's answer.
int RefusedByLock(const Call& call, int error, uint16_t lockedBit)
{
    if (error != EMBXILFUN || call.version < 2 || call.Arm() != 0)
        return error;
    uint16_t status = 0;
    if (modbus_read_input_registers(call.ctx, VCN_REG_STATUS, 1, &status) != 1)
        return IsModbusException(errno) ? error : errno; // a lost step is told as such
    const bool refused =
        lockedBit != 0 ? (status & lockedBit) != 0 : (status & VCN_STATUS_SETUP_OPEN) == 0;
    if (!refused)
        return error;
    errno = error; // what the board said, for callers that name it
    return EACCES;
}

} // namespace

extern "C" {

VCETHW_API uint32_t VCN_Connect(const char* address, uint32_t /*reserved*/)
{
    return VCN_ConnectEx(address, 0, 0);
}

VCETHW_API uint32_t VCN_ConnectEx(const char* address, uint32_t request_ms, uint32_t call_limit_ms)
{
    Timeouts bounds;
    if (!MakeTimeouts(request_ms, call_limit_ms, &bounds)) {
        errno = EINVAL;
        return 0;
    }
    Connected connected;
    int error = ConnectAndCheck(address, bounds, &connected);
    if (error != 0) {
        errno = error;
        return 0;
    }
    try {
        auto connection =
            std::make_shared<Connection>(connected.ctx, connected.peer, connected.version, bounds);
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.lastHandle == UINT32_MAX) {
            errno = EMFILE; // every handle value was given out once
            return 0;       // the connection closes with `connection`
        }
        uint32_t handle = ++table.lastHandle;
        table.connections.emplace(handle, std::move(connection));
        return handle;
    } catch (const std::bad_alloc&) {
        modbus_close(connected.ctx);
        modbus_free(connected.ctx);
        errno = ENOMEM;
        return 0;
    }
}

VCETHW_API uint32_t VCN_GetVersion(void)
{
    return VCETHW_VERSION;
}

VCETHW_API uint32_t VCN_SetTimeouts(uint32_t handle, uint32_t request_ms, uint32_t call_limit_ms)
{
    std::shared_ptr<Connection> connection = Find(handle);
    if (!connection)
        return EBADF;
    Timeouts bounds;
    if (!MakeTimeouts(request_ms, call_limit_ms, &bounds))
        return EINVAL;
    connection->SetTimeouts(bounds);
    return 0;
}

VCETHW_API uint32_t VCN_Disconnect(uint32_t handle)
{
    std::shared_ptr<Connection> connection;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.connections.find(handle);
        if (it == table.connections.end())
            return 0;
        connection = std::move(it->second);
        table.connections.erase(it);
    }
    // The socket closes when the last running call on it lets go.
    return 0;
}

VCETHW_API uint32_t VCN_ChangeNetworking(uint32_t handle, const char* ip, const char* mask,
                                         const char* gateway)
{
    if (!Find(handle))
        return EBADF;
    uint32_t address, netmask, router;
    if (vcn_parse_network(ip, mask, gateway, &address, &netmask, &router) != 0)
        return EINVAL;
    const uint16_t registers[VCN_REG_NET_COUNT] = {
        High(address), Low(address), High(netmask), Low(netmask),
        High(router),  Low(router),  VCN_APPLY_KEY,
    };
    return WithConnection(handle, [&](const Call& call) {
        if (int error = call.Arm())
            return error;
        if (modbus_write_registers(call.ctx, VCN_REG_NET_FIRST, VCN_REG_NET_COUNT, registers) ==
            VCN_REG_NET_COUNT)
            return 0;
        return RefusedByLock(call, errno, VCN_STATUS_LOCKED);
    });
}

VCETHW_API uint32_t VCN_DIO_WriteAll(uint32_t handle, uint32_t* count, const uint8_t* data)
{
    if (!Find(handle))
        return EBADF;
    if (count == nullptr || data == nullptr || *count != 1)
        return EINVAL;
    uint8_t bits[VCN_COIL_COUNT];
    for (int n = 0; n < VCN_COIL_COUNT; ++n)
        bits[n] = (data[0] >> n) & 1u;
    return WithConnection(handle, [&](const Call& call) {
        if (int error = call.Arm())
            return error;
        if (modbus_write_bits(call.ctx, VCN_COIL_FIRST, VCN_COIL_COUNT, bits) == VCN_COIL_COUNT)
            return 0;
        return errno;
    });
}

VCETHW_API uint32_t VCN_DIO_ReadAll(uint32_t handle, uint32_t* count, uint8_t* data)
{
    if (!Find(handle))
        return EBADF;
    if (count == nullptr || data == nullptr || *count != 1)
        return EINVAL;
    uint8_t value = 0;
    uint32_t result =
        WithConnection(handle, [&](const Call& call) { return ReadOutputs(call, &value); });
    if (result == 0)
        *data = value;
    return result;
}

VCETHW_API uint32_t VCN_GetInfo(uint32_t handle, VCN_BoardInfo* info)
{
    if (!Find(handle))
        return EBADF;
    if (info == nullptr || info->size < VCN_BOARDINFO_MIN_SIZE)
        return EINVAL;
    return WithConnection(handle, [&](const Call& call) { return ReadInfo(call, info); });
}

VCETHW_API uint32_t VCN_SetWatchdog(uint32_t handle, uint32_t timeout_ms, uint32_t safe_byte)
{
    if (!Find(handle))
        return EBADF;
    if (timeout_ms % VCN_WATCHDOG_UNIT_MS != 0 ||
        timeout_ms > VCN_WATCHDOG_MAX_UNITS * VCN_WATCHDOG_UNIT_MS || safe_byte > 0xFF)
        return EINVAL;
    const uint16_t registers[2] = {static_cast<uint16_t>(timeout_ms / VCN_WATCHDOG_UNIT_MS),
                                   static_cast<uint16_t>(safe_byte)};
    return WithConnection(handle, [&](const Call& call) {
        if (int error = call.Arm())
            return error;
        if (modbus_write_registers(call.ctx, VCN_REG_WATCHDOG, 2, registers) == 2)
            return 0;
        return errno;
    });
}

VCETHW_API uint32_t VCN_SetLock(uint32_t handle, uint32_t on)
{
    if (!Find(handle))
        return EBADF;
    if (on > 1)
        return EINVAL;
    return WithConnection(handle, [&](const Call& call) {
        if (int error = call.Arm())
            return error;
        if (modbus_write_register(call.ctx, VCN_REG_LOCK, static_cast<uint16_t>(on)) == 1)
            return 0;
        // Refused while the window is closed; a board without the register
        // answers "illegal data address" (EOPNOTSUPP).
        return RefusedByLock(call, errno, 0);
    });
}

} // extern "C"
