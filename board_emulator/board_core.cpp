#include "board_core.h"

#include "board_registers.h"
#include "net_parse.h"

#include <modbus.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr size_t HeaderSize = 7; // MBAP: transaction, protocol, length, unit

uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void PutWord(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Reply frame with the request's transaction and unit, given the PDU.
std::vector<uint8_t> Frame(const uint8_t* request, const std::vector<uint8_t>& pdu)
{
    std::vector<uint8_t> out(request, request + 4);
    PutWord(out, static_cast<uint16_t>(pdu.size() + 1));
    out.push_back(request[6]);
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

std::vector<uint8_t> Exception(const uint8_t* request, uint8_t function, uint8_t code)
{
    return Frame(request, {static_cast<uint8_t>(function | 0x80), code});
}

bool InRange(unsigned first, unsigned count, unsigned mapFirst, unsigned mapCount)
{
    return first >= mapFirst && first + count <= mapFirst + mapCount;
}

uint16_t HoldingRegister(const NetworkSettings& net, unsigned address)
{
    switch (address - VCN_REG_NET_FIRST) {
    case 0:
        return static_cast<uint16_t>(net.ip >> 16);
    case 1:
        return static_cast<uint16_t>(net.ip);
    case 2:
        return static_cast<uint16_t>(net.mask >> 16);
    case 3:
        return static_cast<uint16_t>(net.mask);
    case 4:
        return static_cast<uint16_t>(net.gateway >> 16);
    case 5:
        return static_cast<uint16_t>(net.gateway);
    default:
        return 0; // the apply key reads as 0
    }
}

} // namespace

NetworkSettings DefaultNetworkSettings()
{
    return {0x7F000001u, 0xFF000000u, 0};
}

MacAddress DerivedMac(uint32_t ip, uint16_t port)
{
    return {0x02,
            static_cast<uint8_t>(port),
            static_cast<uint8_t>(ip >> 24),
            static_cast<uint8_t>(ip >> 16),
            static_cast<uint8_t>(ip >> 8),
            static_cast<uint8_t>(ip)};
}

std::string FormatMac(const MacAddress& mac)
{
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return text;
}

bool ParseMac(const char* text, MacAddress* mac)
{
    if (text == nullptr || strlen(text) != 17)
        return false;
    MacAddress parsed{};
    for (size_t i = 0; i < 6; ++i) {
        const char* octet = text + 3 * i;
        if (!isxdigit(static_cast<unsigned char>(octet[0])) ||
            !isxdigit(static_cast<unsigned char>(octet[1])) || (i < 5 && octet[2] != ':'))
            return false;
        char digits[3] = {octet[0], octet[1], '\0'};
        parsed[i] = static_cast<uint8_t>(strtoul(digits, nullptr, 16));
    }
    *mac = parsed;
    return true;
}

uint16_t StatusWord(const BoardState& state)
{
    return static_cast<uint16_t>((state.watchdogTripped ? VCN_STATUS_WATCHDOG_TRIPPED : 0) |
                                 (state.setupOpen ? VCN_STATUS_SETUP_OPEN : 0) |
                                 (SettingsLocked(state) ? VCN_STATUS_LOCKED : 0) |
                                 (state.lockOn ? VCN_STATUS_LOCK_ON : 0));
}

bool SettingsLocked(const BoardState& state)
{
    return state.lockOn && !state.setupOpen;
}

void TripWatchdog(BoardState& state)
{
    state.outputs = state.safeByte;
    state.watchdogTripped = true;
}

BoardState::BoardState() : productCode(VCN_PRODUCT_CODE), protocolVersion(VCN_PROTOCOL_VERSION) {}

long FrameLength(const uint8_t* data, size_t size)
{
    if (size < HeaderSize)
        return 0;
    if (Word(data + 2) != 0)
        return -1;
    unsigned length = Word(data + 4); // unit identifier + PDU
    if (length < 2 || length > MODBUS_TCP_MAX_ADU_LENGTH - 6)
        return -1;
    size_t total = 6 + length;
    return size < total ? 0 : static_cast<long>(total);
}

namespace
{

// One request as the handlers see it: the whole frame (for the reply's
// header) and its PDU, function code first.
struct Request {
    const uint8_t* frame;
    const uint8_t* pdu;
    size_t pduSize;
    uint8_t function() const { return pdu[0]; }
    unsigned Field(size_t offset) const { return Word(pdu + offset); } // after the code
};

RequestResult Reply(const Request& request, const std::vector<uint8_t>& pdu)
{
    RequestResult result;
    result.reply = Frame(request.frame, pdu);
    return result;
}

RequestResult Fail(const Request& request, uint8_t code)
{
    RequestResult result;
    result.reply = Exception(request.frame, request.function(), code);
    return result;
}

// The reply that echoes the request's first `bytes` PDU bytes (writes).
RequestResult Echo(const Request& request, size_t bytes)
{
    return Reply(request, std::vector<uint8_t>(request.pdu, request.pdu + bytes));
}

RequestResult SetOutputs(BoardState& state, const Request& request, uint8_t outputs, size_t echo)
{
    RequestResult result = Echo(request, echo);
    result.outputsWritten = true;
    state.watchdogTripped = false;
    result.outputsChanged = outputs != state.outputs;
    state.outputs = outputs;
    return result;
}

RequestResult ReadCoils(BoardState& state, const Request& request)
{
    if (request.pduSize != 5)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    unsigned first = request.Field(1), count = request.Field(3);
    if (count < 1 || count > MODBUS_MAX_READ_BITS)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    if (!InRange(first, count, VCN_COIL_FIRST, VCN_COIL_COUNT))
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    uint8_t bits =
        static_cast<uint8_t>((state.outputs >> (first - VCN_COIL_FIRST)) & ((1u << count) - 1));
    return Reply(request, {request.function(), 1, bits});
}

// Both register reads: `value` gives one register, `mapped` says whether
// the whole range exists.
template <typename Value, typename Mapped>
RequestResult ReadRegisters(const Request& request, Mapped mapped, Value value)
{
    if (request.pduSize != 5)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    unsigned first = request.Field(1), count = request.Field(3);
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    if (!mapped(first, count))
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    std::vector<uint8_t> out{request.function(), static_cast<uint8_t>(2 * count)};
    for (unsigned a = first; a < first + count; ++a)
        PutWord(out, value(a));
    return Reply(request, out);
}

bool IsNetworkRange(unsigned first, unsigned count)
{
    return InRange(first, count, VCN_REG_NET_FIRST, VCN_REG_NET_COUNT);
}

// The watchdog's two registers and the lock: read and written together.
bool IsOptionRange(unsigned first, unsigned count)
{
    return InRange(first, count, VCN_REG_WATCHDOG, VCN_REG_LOCK - VCN_REG_WATCHDOG + 1);
}

// Whether [first, first + count) overlaps the settings 0x100..0x106.
bool TouchesSettings(unsigned first, unsigned count)
{
    return first < VCN_REG_NET_FIRST + VCN_REG_NET_COUNT && first + count > VCN_REG_NET_FIRST;
}

uint16_t OptionRegister(const BoardState& state, unsigned address)
{
    switch (address) {
    case VCN_REG_WATCHDOG:
        return state.watchdogUnits;
    case VCN_REG_SAFE_BYTE:
        return state.safeByte;
    default:
        return state.lockOn ? 1 : 0;
    }
}

RequestResult ReadHoldingRegisters(BoardState& state, const Request& request)
{
    return ReadRegisters(
        request,
        [](unsigned first, unsigned count) {
            return IsNetworkRange(first, count) || IsOptionRange(first, count);
        },
        [&state](unsigned a) {
            return a >= VCN_REG_WATCHDOG ? OptionRegister(state, a)
                                         : HoldingRegister(state.network, a);
        });
}

uint16_t InputRegister(const BoardState& state, unsigned address)
{
    switch (address) {
    case VCN_REG_PRODUCT:
        return state.productCode;
    case VCN_REG_VERSION:
        return state.protocolVersion;
    case VCN_REG_MAC:
    case VCN_REG_MAC + 1:
    case VCN_REG_MAC + 2: {
        const size_t octet = 2 * (address - VCN_REG_MAC);
        return static_cast<uint16_t>(state.mac[octet] << 8 | state.mac[octet + 1]);
    }
    case VCN_REG_STATUS:
        return StatusWord(state);
    case VCN_REG_UPTIME_HIGH:
        return static_cast<uint16_t>(state.uptimeSeconds >> 16);
    default:
        return static_cast<uint16_t>(state.uptimeSeconds);
    }
}

RequestResult ReadInputRegisters(BoardState& state, const Request& request)
{
    return ReadRegisters(
        request,
        [](unsigned first, unsigned count) {
            return InRange(first, count, VCN_REG_PRODUCT, VCN_REG_INFO_COUNT);
        },
        [&state](unsigned a) { return InputRegister(state, a); });
}

// Writes `count` option registers (watchdog, safe byte, lock) from `first`
// with big-endian `values`; all or nothing.
RequestResult WriteOptions(BoardState& state, const Request& request, unsigned first,
                           unsigned count, const uint8_t* values, size_t echo)
{
    const bool lockWritten = first + count > VCN_REG_LOCK;
    // The lock is physical presence's to change: only within the window.
    if (lockWritten && !state.setupOpen)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    uint16_t units = state.watchdogUnits;
    uint8_t safe = state.safeByte;
    bool lock = state.lockOn;
    for (unsigned i = 0; i < count; ++i) {
        unsigned value = Word(values + 2 * i);
        const unsigned address = first + i;
        const unsigned limit = address == VCN_REG_WATCHDOG    ? VCN_WATCHDOG_MAX_UNITS
                               : address == VCN_REG_SAFE_BYTE ? 0xFF
                                                              : 1;
        if (value > limit)
            return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        if (address == VCN_REG_WATCHDOG)
            units = static_cast<uint16_t>(value);
        else if (address == VCN_REG_SAFE_BYTE)
            safe = static_cast<uint8_t>(value);
        else
            lock = value == 1;
    }
    if (lockWritten && state.persistSettings && !state.persistSettings(state.network, lock))
        return Fail(request, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    state.watchdogUnits = units;
    state.safeByte = safe;
    state.lockOn = lock;
    RequestResult result = Echo(request, echo);
    result.watchdogWritten = first < VCN_REG_LOCK;
    result.lockWritten = lockWritten;
    return result;
}

RequestResult WriteSingleCoil(BoardState& state, const Request& request)
{
    if (request.pduSize != 5)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    unsigned address = request.Field(1), value = request.Field(3);
    if (!InRange(address, 1, VCN_COIL_FIRST, VCN_COIL_COUNT))
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    if (value != 0xFF00 && value != 0x0000)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    uint8_t bit = static_cast<uint8_t>(1u << (address - VCN_COIL_FIRST));
    uint8_t outputs = value ? (state.outputs | bit) : (state.outputs & ~bit);
    return SetOutputs(state, request, static_cast<uint8_t>(outputs), request.pduSize);
}

RequestResult WriteSingleRegister(BoardState& state, const Request& request)
{
    if (request.pduSize != 5)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    if (SettingsLocked(state) && TouchesSettings(request.Field(1), 1))
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    if (IsOptionRange(request.Field(1), 1))
        return WriteOptions(state, request, request.Field(1), 1, request.pdu + 3, 5);
    // Settings only change as a whole, with the apply key.
    if (IsNetworkRange(request.Field(1), 1))
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
}

RequestResult WriteMultipleCoils(BoardState& state, const Request& request)
{
    if (request.pduSize < 6)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    unsigned first = request.Field(1), count = request.Field(3), bytes = request.pdu[5];
    if (count < 1 || count > MODBUS_MAX_WRITE_BITS || bytes != (count + 7) / 8 ||
        request.pduSize != 6 + bytes)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    if (!InRange(first, count, VCN_COIL_FIRST, VCN_COIL_COUNT))
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    unsigned offset = first - VCN_COIL_FIRST;
    unsigned field = ((1u << count) - 1) << offset;
    unsigned value = (static_cast<unsigned>(request.pdu[6]) << offset) & field;
    return SetOutputs(state, request, static_cast<uint8_t>((state.outputs & ~field) | value), 5);
}

RequestResult WriteMultipleRegisters(BoardState& state, const Request& request)
{
    if (request.pduSize < 6)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    unsigned first = request.Field(1), count = request.Field(3), bytes = request.pdu[5];
    if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || bytes != 2 * count ||
        request.pduSize != 6 + bytes)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    const uint8_t* values = request.pdu + 6;
    if (SettingsLocked(state) && TouchesSettings(first, count))
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    if (IsOptionRange(first, count))
        return WriteOptions(state, request, first, count, values, 5);
    if (!IsNetworkRange(first, count))
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    if (first != VCN_REG_NET_FIRST || count != VCN_REG_NET_COUNT ||
        Word(values + 12) != VCN_APPLY_KEY)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    NetworkSettings next{static_cast<uint32_t>(Word(values)) << 16 | Word(values + 2),
                         static_cast<uint32_t>(Word(values + 4)) << 16 | Word(values + 6),
                         static_cast<uint32_t>(Word(values + 8)) << 16 | Word(values + 10)};
    if (vcn_check_network(next.ip, next.mask, next.gateway) != 0)
        return Fail(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    if (state.persistSettings && !state.persistSettings(next, state.lockOn))
        return Fail(request, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    RequestResult result = Echo(request, 5);
    result.networkChanged = true; // also when equal: the board restarts its network
    state.network = next;
    return result;
}

using Handler = RequestResult (*)(BoardState&, const Request&);

struct HandlerEntry {
    uint8_t function;
    bool writes; // refused as a whole by the write-exception fault switch
    Handler handler;
};

constexpr HandlerEntry Handlers[] = {
    {MODBUS_FC_READ_COILS, false, ReadCoils},
    {MODBUS_FC_READ_HOLDING_REGISTERS, false, ReadHoldingRegisters},
    {MODBUS_FC_READ_INPUT_REGISTERS, false, ReadInputRegisters},
    {MODBUS_FC_WRITE_SINGLE_COIL, true, WriteSingleCoil},
    {MODBUS_FC_WRITE_SINGLE_REGISTER, true, WriteSingleRegister},
    {MODBUS_FC_WRITE_MULTIPLE_COILS, true, WriteMultipleCoils},
    {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, true, WriteMultipleRegisters},
};

} // namespace

RequestResult HandleRequest(BoardState& state, const uint8_t* frame, size_t size)
{
    if (frame == nullptr || FrameLength(frame, size) != static_cast<long>(size))
        return {};
    const Request request{frame, frame + HeaderSize, size - HeaderSize};
    for (const HandlerEntry& entry : Handlers) {
        if (entry.function != request.function())
            continue;
        if (entry.writes && state.writeException != 0)
            return Fail(request, state.writeException);
        return entry.handler(state, request);
    }
    return Fail(request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
}
