#pragma once

// Discovery replies waiting out their delay, soonest first. Bounded: when
// full, a new reply is dropped, as a board short of buffers would.

#include "discovery_handler.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ReplyQueue
{
public:
    // A thousand boards answering one find, with room for the floods that
    // the answer budgets let through while they wait.
    static constexpr size_t DefaultCapacity = 16384;

    struct Pending {
        int64_t dueMs = 0;
        size_t board = 0; // which of the process's boards answers
        DiscoveryResult result;
        int interfaceIndex = 0; // the request's way in, and the reply's way out
        uint32_t source = 0;    // the board's address when the request came
        uint32_t requester = 0;
    };

    explicit ReplyQueue(size_t capacity = DefaultCapacity);

    // False (and dropped) when the queue is full.
    bool Push(Pending pending);
    bool Empty() const { return heap.empty(); }
    size_t Size() const { return heap.size(); }
    // The earliest due time; only when not Empty().
    int64_t NextDueMs() const;
    // Removes and returns the replies due at nowMs, earliest first (in the
    // order they came when due at the same time).
    std::vector<Pending> TakeDue(int64_t nowMs);

private:
    struct Entry {
        Pending pending;
        uint64_t order;
    };
    static bool Later(const Entry& a, const Entry& b);

    size_t capacity;
    uint64_t pushed = 0;
    std::vector<Entry> heap; // a min-heap by due time, then order
};
