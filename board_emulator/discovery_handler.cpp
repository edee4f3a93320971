#include "discovery_handler.h"

#include "board_registers.h"
#include "discovery_wire.h"
#include "net_parse.h"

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

bool AnswerLimiter::Allow(int64_t nowMs)
{
    // Full ring: the oldest of the last Limit answers must be a second old.
    if (used == Limit && nowMs - recent[next] < 1000)
        return false;
    recent[next] = nowMs;
    next = (next + 1) % Limit;
    if (used < Limit)
        ++used;
    return true;
}

DiscoveryResult HandleDatagram(BoardState& state, AnswerLimiter& limiter, const uint8_t* data,
                               size_t size, const DatagramAddresses& addresses, int64_t nowMs)
{
    uint16_t requestId = 0;
    const int type = data == nullptr ? 0 : vcn_wire_type_of(data, size, &requestId);
    if (type != VCN_WIRE_FIND && type != VCN_WIRE_ASSIGN)
        return {}; // replies from other boards, junk: silence
    if (!AddressedToBoard(state.network, addresses.destinationIp))
        return {};

    vcn_assign assign{};
    if (type == VCN_WIRE_ASSIGN) {
        if (vcn_wire_decode_assign(data, size, &assign) != 0 ||
            memcmp(assign.mac, state.mac.data(), sizeof assign.mac) != 0 ||
            assign.key != VCN_APPLY_KEY)
            return {};
    }
    if (!limiter.Allow(nowMs))
        return {};

    // Where the answer goes is decided by the settings the request found.
    const NetworkSettings before = state.network;
    const bool inSubnet = (addresses.requesterIp & before.mask) == (before.ip & before.mask);

    DiscoveryResult result;
    if (type == VCN_WIRE_FIND) {
        result = FindReply(state, requestId);
    } else if (!state.setupOpen) {
        result = AssignReply(state, requestId, VCN_ASSIGN_CLOSED);
    } else {
        const NetworkSettings next{assign.ip, assign.mask, assign.gateway};
        if (vcn_check_network(next.ip, next.mask, next.gateway) != 0 ||
            (state.persistNetwork && !state.persistNetwork(next))) {
            result = AssignReply(state, requestId, VCN_ASSIGN_REFUSED);
        } else {
            result = AssignReply(state, requestId, VCN_ASSIGN_TAKEN);
            state.network = next;
            result.networkChanged = true;
        }
    }
    result.replyIp = inSubnet ? addresses.requesterIp : LimitedBroadcast;
    result.replyPort = addresses.requesterPort;
    return result;
}
