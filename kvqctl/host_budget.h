#pragma once

// A host's time budget (--timeout): from its start, everything done for the
// host, retries and their pauses included, stays within it, and each library
// call is given what is left as its own time-outs, so that a budget longer
// than the library's defaults helps slow boards too.

#include <chrono>
#include <cstdint>

namespace kvqctl
{

class THostBudget
{
public:
    using TClock = std::chrono::steady_clock;

    // ms 0: no budget; the library's default time-outs bound each call.
    explicit THostBudget(uint32_t ms);

    bool Limited() const { return limitMs != 0; }
    uint32_t LimitMs() const { return limitMs; }
    // Milliseconds left, 0 when spent (always 0 without a budget).
    uint32_t LeftMs() const;
    bool Spent() const { return Limited() && LeftMs() == 0; }
    // The time-outs for the library's next call: what is left, within the
    // library's range (100..60000 ms), or 0 (its defaults) without a budget.
    uint32_t LibraryMs() const;

private:
    uint32_t limitMs;
    TClock::time_point deadline;
};

} // namespace kvqctl
