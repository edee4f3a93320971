#include "discovery_handler.h"

#include "board_registers.h"
#include "discovery_wire.h"
#include "net_parse.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr uint32_t LimitedBroadcast = 0xFFFFFFFFu;

bool AddressedToBoard(const NetworkSettings& net, uint32_t destination)
{
    return destination == net.ip || destination == (net.ip | ~net.mask) ||
           destination == LimitedBroadcast;
}

DiscoveryResult FindReply(const BoardState& state, uint16_t requestId)
{
    vcn_find_reply reply{};
    reply.request_id = requestId;
    memcpy(reply.mac, state.mac.data(), sizeof reply.mac);
    reply.ip = state.network.ip;
    reply.mask = state.network.mask;
    reply.gateway = state.network.gateway;
    reply.product = state.productCode;
    reply.version = state.protocolVersion;
    reply.status = StatusWord(state);
    reply.outputs = state.outputs;
    reply.uptime_s = state.uptimeSeconds;
    DiscoveryResult result;
    result.reply.resize(VCN_WIRE_FIND_REPLY_SIZE);
    result.reply.resize(
        vcn_wire_encode_find_reply(&reply, result.reply.data(), result.reply.size()));
    return result;
}

DiscoveryResult AssignReply(const BoardState& state, uint16_t requestId, uint8_t status)
{
    vcn_assign_reply reply{};
    reply.request_id = requestId;
    memcpy(reply.mac, state.mac.data(), sizeof reply.mac);
    reply.status = status;
    DiscoveryResult result;
    result.reply.resize(VCN_WIRE_ASSIGN_REPLY_SIZE);
    result.reply.resize(
        vcn_wire_encode_assign_reply(&reply, result.reply.data(), result.reply.size()));
    return result;
}

} // namespace

bool AcceptableRequester(uint32_t address, uint16_t port)
{
    return port >= 1024 && (address >> 24) != 0 && address < 0xE0000000u;
}

DiscoveryResult HandleDatagram(BoardState& state, DiscoveryMemory& memory, const uint8_t* data,
                               size_t size, const DatagramAddresses& addresses, int64_t nowMs,
                               const DelaySource& delay)
{
    if (!AcceptableRequester(addresses.requesterIp, addresses.requesterPort))
        return {};
    uint16_t requestId = 0;
    const int type = data == nullptr ? 0 : vcn_wire_type_of(data, size, &requestId);
    if (type != VCN_WIRE_FIND && type != VCN_WIRE_ASSIGN)
        return {}; // replies from other boards, junk: silence
    if (!AddressedToBoard(state.network, addresses.destinationIp))
        return {};

    vcn_assign assign{};
    uint16_t spread = 0;
    if (type == VCN_WIRE_ASSIGN) {
        if (vcn_wire_decode_assign(data, size, &assign) != 0 ||
            memcmp(assign.mac, state.mac.data(), sizeof assign.mac) != 0 ||
            assign.key != VCN_APPLY_KEY)
            return {};
    } else if (vcn_wire_decode_find(data, size, nullptr, &spread) != 0) {
        return {};
    }
    const uint32_t requester = addresses.requesterIp;
    const uint16_t port = addresses.requesterPort;
    if (memory.answered.Answered(requester, port, requestId, nowMs))
        return {}; // a repeat: answered already
    AnswerBudget& budget = type == VCN_WIRE_ASSIGN ? memory.assigns : memory.answers;
    if (!budget.Allow(requester, nowMs))
        return {};
    memory.answered.Remember(requester, port, requestId, nowMs);

    // Where the answer goes is decided by the settings the request found.
    const NetworkSettings before = state.network;
    const bool inSubnet = (requester & before.mask) == (before.ip & before.mask);
    const bool routed = addresses.destinationIp == before.ip;

    DiscoveryResult result;
    if (type == VCN_WIRE_FIND) {
        result = FindReply(state, requestId);
        const uint32_t bound = std::min<uint32_t>(spread, VCN_WIRE_MAX_SPREAD_MS);
        result.delayMs = bound == 0 || !delay ? 0 : std::min(delay(bound), bound);
    } else if (!state.setupOpen) {
        result = AssignReply(state, requestId, VCN_ASSIGN_CLOSED);
    } else {
        const NetworkSettings next{assign.ip, assign.mask, assign.gateway};
        if (vcn_check_network(next.ip, next.mask, next.gateway) != 0 ||
            (state.persistSettings && !state.persistSettings(next, state.lockOn))) {
            result = AssignReply(state, requestId, VCN_ASSIGN_REFUSED);
        } else {
            result = AssignReply(state, requestId, VCN_ASSIGN_TAKEN);
            state.network = next;
            result.networkChanged = true;
        }
    }
    result.replyIp = inSubnet || routed ? requester : LimitedBroadcast;
    result.replyPort = port;
    return result;
}
