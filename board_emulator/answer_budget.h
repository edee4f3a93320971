#pragma once

// How many discovery answers a board may give: at most PerSource in any
// second to one requester address and at most `total` in any second in all,
// so that one flooding host neither makes the board flood the segment nor
// uses up what other hosts are owed.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class AnswerBudget
{
public:
    static constexpr size_t PerSource = 5;
    static constexpr size_t DefaultMaxSources = 4096;

    // `maxSources` bounds the table of requesters; beyond it a new
    // requester counts against the total only.
    explicit AnswerBudget(size_t total, size_t maxSources = DefaultMaxSources);

    // True (and counted) when an answer to `source` may go out at nowMs.
    // Times never go backwards.
    bool Allow(uint32_t source, int64_t nowMs);

    // Requesters in the table now (stale ones are let go about once a second).
    size_t SourcesKept() const { return sources.size(); }

private:
    // The times of the last answers, oldest first once full.
    class Window
    {
    public:
        explicit Window(size_t limit) : times(limit) {}
        bool Full(int64_t nowMs) const;
        bool Stale(int64_t nowMs) const; // its last answer is a second old
        void Add(int64_t nowMs);

    private:
        std::vector<int64_t> times;
        size_t next = 0;
        size_t used = 0;
    };

    void LetGoOfStale(int64_t nowMs);

    Window total;
    size_t maxSources;
    std::unordered_map<uint32_t, Window> sources;
    int64_t lastSweepMs = 0;
};
