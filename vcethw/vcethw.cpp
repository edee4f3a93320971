// Device network library: Modbus/TCP client for the digital-output board.
#include "vcethw.h"

#include "board_registers.h"
#include "net_parse.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace
{

using namespace std::chrono_literals;

// Budget of VCN_Connect: lookup + TCP connect + identity read stays near 2 s.
constexpr auto LookupTimeout = 500ms;
constexpr uint32_t ByteTimeoutUs = 100000;
// A call waiting for another thread's call on the same handle gives up here.
constexpr auto HandleWaitTimeout = 2s;

struct Connection {
    explicit Connection(modbus_t* context) : ctx(context) {}
    ~Connection()
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::timed_mutex lock; // a libmodbus context is not thread-safe
    modbus_t* ctx;
    bool stale = false; // a reply may still be on its way after a time-out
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

struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    std::string address;
};

// Resolves a host name to dotted IPv4 text. getaddrinfo cannot be bounded
// directly, so it runs on a thread of its own that may outlive the wait.
int ResolveHost(const std::string& host, std::string* address)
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
    if (!lookup->done.wait_for(guard, LookupTimeout, [&] { return lookup->finished; }))
        return ETIMEDOUT;
    if (lookup->error != 0)
        return lookup->error;
    *address = lookup->address;
    return 0;
}

int ConnectAndCheck(const char* text, modbus_t** result)
{
    char host[VCN_MAX_HOST_TEXT + 1];
    uint16_t port = 0;
    if (vcn_parse_address(text, host, sizeof host, &port) != 0)
        return EINVAL;

    std::string address;
    int error;
    try {
        error = ResolveHost(host, &address);
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (error != 0)
        return error;

    modbus_t* ctx = modbus_new_tcp(address.c_str(), port);
    if (ctx == nullptr)
        return errno == 0 ? ENOMEM : errno;
    modbus_set_slave(ctx, VCN_UNIT_ID);
    // Must be set before connecting: libmodbus bounds the connect by it too.
    modbus_set_response_timeout(ctx, 0, VCN_TIMEOUT_MS * 1000);
    modbus_set_byte_timeout(ctx, 0, ByteTimeoutUs);
    if (modbus_connect(ctx) != 0) {
        error = MapError(errno);
        modbus_free(ctx);
        return error;
    }

    uint16_t identity[2] = {};
    if (modbus_read_input_registers(ctx, VCN_REG_PRODUCT, 2, identity) != 2) {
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
    *result = ctx;
    return 0;
}

// Runs one request on a handle under its lock. `request` returns 0 or the
// raw errno of the failed libmodbus call.
template <typename Request> uint32_t WithConnection(uint32_t handle, Request request)
{
    std::shared_ptr<Connection> connection = Find(handle);
    if (!connection)
        return EBADF;
    std::unique_lock<std::timed_mutex> guard(connection->lock, std::defer_lock);
    if (!guard.try_lock_for(HandleWaitTimeout))
        return EBUSY;
    if (connection->stale) {
        modbus_flush(connection->ctx);
        connection->stale = false;
    }
    int error = request(connection->ctx);
    if (error == 0)
        return 0;
    if (error == ETIMEDOUT || error == EINPROGRESS)
        connection->stale = true;
    return static_cast<uint32_t>(MapError(error));
}

} // namespace

extern "C" {

VCETHW_API uint32_t VCN_Connect(const char* address, uint32_t /*reserved*/)
{
    modbus_t* ctx = nullptr;
    int error = ConnectAndCheck(address, &ctx);
    if (error != 0) {
        errno = error;
        return 0;
    }
    try {
        auto connection = std::make_shared<Connection>(ctx);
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
        errno = ENOMEM;
        return 0;
    }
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
        static_cast<uint16_t>(address >> 16),
        static_cast<uint16_t>(address),
        static_cast<uint16_t>(netmask >> 16),
        static_cast<uint16_t>(netmask),
        static_cast<uint16_t>(router >> 16),
        static_cast<uint16_t>(router),
        VCN_APPLY_KEY,
    };
    return WithConnection(handle, [&](modbus_t* ctx) {
        if (modbus_write_registers(ctx, VCN_REG_NET_FIRST, VCN_REG_NET_COUNT, registers) ==
            VCN_REG_NET_COUNT)
            return 0;
        return errno;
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
    return WithConnection(handle, [&](modbus_t* ctx) {
        if (modbus_write_bits(ctx, VCN_COIL_FIRST, VCN_COIL_COUNT, bits) == VCN_COIL_COUNT)
            return 0;
        return errno;
    });
}

// Version 2 calls: not yet implemented.
VCETHW_API uint32_t VCN_DIO_ReadAll(uint32_t, uint32_t*, uint8_t*) { return ENOSYS; }
VCETHW_API uint32_t VCN_GetInfo(uint32_t, VCN_BoardInfo*) { return ENOSYS; }
VCETHW_API uint32_t VCN_SetWatchdog(uint32_t, uint32_t, uint32_t) { return ENOSYS; }
VCETHW_API uint32_t VCN_Discover(const char*, uint32_t, VCN_BoardInfo*, uint32_t*) { return ENOSYS; }
VCETHW_API uint32_t VCN_AssignByMac(const char*, const uint8_t*, const char*, const char*,
                                    const char*, uint32_t)
{
    return ENOSYS;
}

} // extern "C"
