#pragma once

// The boards one find heard of, kept without sockets so that the merge and
// conflict rules are tested on their own.

#include "discovery_wire.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace vcethw
{

struct TFoundEntry {
    vcn_find_reply reply;
    uint32_t ifIndex = 0; // where the first copy came in
    uint32_t flags = 0;   // VCN_FOUND_* bits
};

class TFoundBoards
{
public:
    // limit bounds memory whatever arrives: later distinct entries are
    // dropped (and counted).
    explicit TFoundBoards(size_t maxEntries = 65536) : limit(maxEntries) {}

    // Adds a reply that passed FindReplyTrusted. A repeat of a known entry
    // (same MAC, settings, product and version: the same board answering a
    // repeated find, or heard on two interfaces) updates its status,
    // outputs and uptime; anything else is an entry of its own.
    void Add(const vcn_find_reply& reply, uint32_t ifIndex);

    // The entries sorted by IP, then MAC, then mask and gateway; every
    // entry that shares its MAC with another entry, or its IP with an entry
    // of another MAC, carries VCN_FOUND_CONFLICT.
    std::vector<TFoundEntry> Entries() const;

    size_t Dropped() const { return dropped; }

private:
    using Key = std::tuple<uint32_t, uint64_t, uint32_t, uint32_t, uint16_t, uint16_t>;
    static Key KeyOf(const vcn_find_reply& reply);

    size_t limit;
    size_t dropped = 0;
    std::map<Key, TFoundEntry> entries;
};

} // namespace vcethw
