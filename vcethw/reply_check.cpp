#include "reply_check.h"

#include "board_registers.h"
#include "net_parse.h"

#include <cerrno>

namespace vcethw
{
namespace
{

bool UnicastMac(const uint8_t mac[6])
{
    if ((mac[0] & 0x01) != 0)
        return false; // group (multicast or broadcast) address
    for (int i = 0; i < 6; ++i)
        if (mac[i] != 0)
            return true;
    return false;
}

} // namespace

bool FindReplyTrusted(const vcn_find_reply& reply, uint32_t source)
{
    if (reply.product != VCN_PRODUCT_CODE || !UnicastMac(reply.mac) || source != reply.ip)
        return false;
    // Also refuses 0.0.0.0/8 as the address or the gateway.
    return vcn_check_network(reply.ip, reply.mask, reply.gateway) == 0;
}

uint32_t DiscoverResult(bool repliesLost, size_t entries, uint32_t room)
{
    if (repliesLost)
        return EOVERFLOW;
    return entries > room ? ENOBUFS : 0;
}

} // namespace vcethw
