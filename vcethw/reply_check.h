#pragma once

// Pure checks of what a find brings back, shared by VCN_Discover and
// VCN_AssignByMac and tested without sockets. Any host on the segment can
// answer a find: nothing in a reply is taken on trust.

#include "discovery_wire.h"

#include <cstddef>
#include <cstdint>

namespace vcethw
{

// Whether a find reply may stand for a board: settings that
// VCN_ChangeNetworking would take (and no address in 0.0.0.0/8), product
// 0x7720, a unicast MAC that is not all zeros, and sent from the address it
// reports (a board always answers from its own address). source is the
// datagram's sender, host byte order.
bool FindReplyTrusted(const vcn_find_reply& reply, uint32_t source);

// VCN_Discover's result once the answers are in: EOVERFLOW when the kernel
// dropped replies (the list may be short), else ENOBUFS when more entries
// were found than the caller has room for, else 0.
uint32_t DiscoverResult(bool repliesLost, size_t entries, uint32_t room);

} // namespace vcethw
