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

bool IsWrite(uint8_t function)
{
    return function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
           function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
           function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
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

RequestResult HandleRequest(BoardState& state, const uint8_t* frame, size_t size)
{
    RequestResult result;
    if (frame == nullptr || FrameLength(frame, size) != static_cast<long>(size))
        return result;
    const uint8_t function = frame[HeaderSize];
    const uint8_t* pdu = frame + HeaderSize; // function code first
    const size_t pduSize = size - HeaderSize;
    auto fail = [&](uint8_t code) {
        result.reply = Exception(frame, function, code);
        return result;
    };

    if (state.writeException != 0 && IsWrite(function))
        return fail(state.writeException);

    switch (function) {
    case MODBUS_FC_READ_COILS: {
        if (pduSize != 5)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        unsigned first = Word(pdu + 1), count = Word(pdu + 3);
        if (count < 1 || count > MODBUS_MAX_READ_BITS)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        if (!InRange(first, count, VCN_COIL_FIRST, VCN_COIL_COUNT))
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        uint8_t bits =
            static_cast<uint8_t>((state.outputs >> (first - VCN_COIL_FIRST)) & ((1u << count) - 1));
        result.reply = Frame(frame, {function, 1, bits});
        return result;
    }
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS: {
        if (pduSize != 5)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        unsigned first = Word(pdu + 1), count = Word(pdu + 3);
        if (count < 1 || count > MODBUS_MAX_READ_REGISTERS)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        bool holding = function == MODBUS_FC_READ_HOLDING_REGISTERS;
        if (holding ? !InRange(first, count, VCN_REG_NET_FIRST, VCN_REG_NET_COUNT)
                    : !InRange(first, count, VCN_REG_PRODUCT, 2))
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        std::vector<uint8_t> out{function, static_cast<uint8_t>(2 * count)};
        for (unsigned a = first; a < first + count; ++a) {
            if (holding)
                PutWord(out, HoldingRegister(state.network, a));
            else
                PutWord(out, a == VCN_REG_PRODUCT ? state.productCode : state.protocolVersion);
        }
        result.reply = Frame(frame, out);
        return result;
    }
    case MODBUS_FC_WRITE_SINGLE_COIL: {
        if (pduSize != 5)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        unsigned address = Word(pdu + 1), value = Word(pdu + 3);
        if (!InRange(address, 1, VCN_COIL_FIRST, VCN_COIL_COUNT))
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        if (value != 0xFF00 && value != 0x0000)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        uint8_t bit = static_cast<uint8_t>(1u << (address - VCN_COIL_FIRST));
        uint8_t outputs = value ? (state.outputs | bit) : (state.outputs & ~bit);
        result.outputsWritten = true;
        result.outputsChanged = outputs != state.outputs;
        state.outputs = outputs;
        result.reply = Frame(frame, std::vector<uint8_t>(pdu, pdu + pduSize));
        return result;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        if (pduSize != 5)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        // Settings only change as a whole, with the apply key.
        if (InRange(Word(pdu + 1), 1, VCN_REG_NET_FIRST, VCN_REG_NET_COUNT))
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    }
    case MODBUS_FC_WRITE_MULTIPLE_COILS: {
        if (pduSize < 6)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        unsigned first = Word(pdu + 1), count = Word(pdu + 3), bytes = pdu[5];
        if (count < 1 || count > MODBUS_MAX_WRITE_BITS || bytes != (count + 7) / 8 ||
            pduSize != 6 + bytes)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        if (!InRange(first, count, VCN_COIL_FIRST, VCN_COIL_COUNT))
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        unsigned offset = first - VCN_COIL_FIRST;
        unsigned field = ((1u << count) - 1) << offset;
        unsigned value = (static_cast<unsigned>(pdu[6]) << offset) & field;
        uint8_t outputs = static_cast<uint8_t>((state.outputs & ~field) | value);
        result.outputsWritten = true;
        result.outputsChanged = outputs != state.outputs;
        state.outputs = outputs;
        result.reply = Frame(frame, std::vector<uint8_t>(pdu, pdu + 5));
        return result;
    }
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
        if (pduSize < 6)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        unsigned first = Word(pdu + 1), count = Word(pdu + 3), bytes = pdu[5];
        if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || bytes != 2 * count ||
            pduSize != 6 + bytes)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        if (!InRange(first, count, VCN_REG_NET_FIRST, VCN_REG_NET_COUNT))
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        const uint8_t* values = pdu + 6;
        if (first != VCN_REG_NET_FIRST || count != VCN_REG_NET_COUNT ||
            Word(values + 12) != VCN_APPLY_KEY)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        NetworkSettings next{static_cast<uint32_t>(Word(values)) << 16 | Word(values + 2),
                             static_cast<uint32_t>(Word(values + 4)) << 16 | Word(values + 6),
                             static_cast<uint32_t>(Word(values + 8)) << 16 | Word(values + 10)};
        if (vcn_check_network(next.ip, next.mask, next.gateway) != 0)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        if (state.persistNetwork && !state.persistNetwork(next))
            return fail(MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        result.networkChanged = true; // also when equal: the board restarts its network
        state.network = next;
        result.reply = Frame(frame, std::vector<uint8_t>(pdu, pdu + 5));
        return result;
    }
    default:
        return fail(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    }
}
