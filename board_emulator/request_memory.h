#pragma once

// The requests a board answered lately, so that it answers each (requester
// address, requester port, request id) once: a finder repeats its find with
// one id to make up for lost datagrams, and must not draw every board's
// answer again with each repeat.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

class RequestMemory
{
public:
    // Longer than the longest find a finder makes (10 s), repeats included.
    static constexpr int64_t KeepMs = 10000;
    static constexpr size_t DefaultCapacity = 4096;

    // At most `capacity` requests are kept; beyond it the oldest is
    // forgotten first.
    explicit RequestMemory(size_t capacity = DefaultCapacity);

    // Whether this request was answered in the last KeepMs before nowMs.
    // Times never go backwards.
    bool Answered(uint32_t requester, uint16_t port, uint16_t requestId, int64_t nowMs);
    void Remember(uint32_t requester, uint16_t port, uint16_t requestId, int64_t nowMs);

    size_t Size() const { return order.size(); }

private:
    void Forget(int64_t nowMs);

    struct Entry {
        int64_t atMs;
        uint64_t key;
    };
    size_t capacity;
    std::deque<Entry> order; // oldest first
    std::unordered_set<uint64_t> keys;
};
