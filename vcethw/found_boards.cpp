#include "found_boards.h"

#include "vcethw.h"

#include <algorithm>

namespace vcethw
{
namespace
{

uint64_t MacValue(const uint8_t mac[6])
{
    uint64_t value = 0;
    for (int i = 0; i < 6; ++i)
        value = value << 8 | mac[i];
    return value;
}

} // namespace

TFoundBoards::Key TFoundBoards::KeyOf(const vcn_find_reply& reply)
{
    // IP first, so that the map's order is the order the caller gets.
    return Key(reply.ip, MacValue(reply.mac), reply.mask, reply.gateway, reply.product,
               reply.version);
}

void TFoundBoards::Add(const vcn_find_reply& reply, uint32_t ifIndex)
{
    const Key key = KeyOf(reply);
    auto known = entries.find(key);
    if (known != entries.end()) {
        // The newest word on what changes while a board runs.
        known->second.reply.status = reply.status;
        known->second.reply.outputs = reply.outputs;
        known->second.reply.uptime_s = reply.uptime_s;
        return;
    }
    if (entries.size() >= limit) {
        ++dropped;
        return;
    }
    TFoundEntry entry;
    entry.reply = reply;
    entry.ifIndex = ifIndex;
    entries.emplace(key, entry);
}

std::vector<TFoundEntry> TFoundBoards::Entries() const
{
    std::vector<TFoundEntry> list;
    list.reserve(entries.size());
    std::map<uint64_t, int> perMac;
    for (const auto& [key, entry] : entries) {
        list.push_back(entry);
        ++perMac[std::get<1>(key)];
    }
    // Two entries of one MAC: replies that disagree about one board.
    for (TFoundEntry& entry : list)
        if (perMac[MacValue(entry.reply.mac)] > 1)
            entry.flags |= VCN_FOUND_CONFLICT;
    // Two MACs on one IP: entries of one IP lie next to each other.
    for (size_t first = 0; first < list.size();) {
        size_t end = first + 1;
        bool twoMacs = false;
        while (end < list.size() && list[end].reply.ip == list[first].reply.ip) {
            twoMacs = twoMacs || MacValue(list[end].reply.mac) != MacValue(list[first].reply.mac);
            ++end;
        }
        if (twoMacs)
            for (size_t i = first; i < end; ++i)
                list[i].flags |= VCN_FOUND_CONFLICT;
        first = end;
    }
    return list;
}

} // namespace vcethw
