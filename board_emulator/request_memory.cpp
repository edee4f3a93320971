/*
 * Keeps each key twice, in a deque by age and in a set for lookup, so both must change together.
 * Every call first drops expired entries.
 */
#include "request_memory.h"

namespace
{

// The 32, 16 and 16 bits do not overlap, so different requests never share a key.
uint64_t Key(uint32_t requester, uint16_t port, uint16_t requestId)
{
    return uint64_t(requester) << 32 | uint64_t(port) << 16 | requestId;
}

} // namespace

RequestMemory::RequestMemory(size_t capacityLimit) : capacity(capacityLimit) {}

void RequestMemory::Forget(int64_t nowMs)
{
    while (!order.empty() && nowMs - order.front().atMs >= KeepMs) {
        keys.erase(order.front().key);
        order.pop_front();
    }
}

bool RequestMemory::Answered(uint32_t requester, uint16_t port, uint16_t requestId, int64_t nowMs)
{
    Forget(nowMs);
    return keys.count(Key(requester, port, requestId)) != 0;
}

void RequestMemory::Remember(uint32_t requester, uint16_t port, uint16_t requestId, int64_t nowMs)
{
    Forget(nowMs);
    const uint64_t key = Key(requester, port, requestId);
    // A repeat keeps its first time, so repeating does not prolong the memory.
    if (capacity == 0 || !keys.insert(key).second)
        return;
    if (order.size() >= capacity) {
        keys.erase(order.front().key);
        order.pop_front();
    }
    order.push_back({nowMs, key});
}
