#include "answer_budget.h"

namespace
{

constexpr int64_t WindowMs = 1000;

} // namespace

bool AnswerBudget::Window::Full(int64_t nowMs) const
{
    // Full ring: the oldest of the last answers must have left the window.
    return used == times.size() && nowMs - times[next] < WindowMs;
}

bool AnswerBudget::Window::Stale(int64_t nowMs) const
{
    const size_t last = (next + times.size() - 1) % times.size();
    return used == 0 || nowMs - times[last] >= WindowMs;
}

void AnswerBudget::Window::Add(int64_t nowMs)
{
    times[next] = nowMs;
    next = (next + 1) % times.size();
    if (used < times.size())
        ++used;
}

AnswerBudget::AnswerBudget(size_t totalLimit, size_t maxSourceCount)
    : total(totalLimit), maxSources(maxSourceCount)
{
}

void AnswerBudget::LetGoOfStale(int64_t nowMs)
{
    for (auto entry = sources.begin(); entry != sources.end();) {
        if (entry->second.Stale(nowMs))
            entry = sources.erase(entry);
        else
            ++entry;
    }
    lastSweepMs = nowMs;
}

bool AnswerBudget::Allow(uint32_t source, int64_t nowMs)
{
    auto entry = sources.find(source);
    if (entry != sources.end() && entry->second.Full(nowMs))
        return false;
    if (total.Full(nowMs))
        return false;
    if (entry == sources.end()) {
        // Each kept requester had an answer within about two seconds, so
        // the total keeps the table small; the bound holds in any case.
        if (nowMs - lastSweepMs >= WindowMs || sources.size() >= maxSources)
            LetGoOfStale(nowMs);
        if (sources.size() < maxSources)
            entry = sources.emplace(source, Window(PerSource)).first;
    }
    total.Add(nowMs);
    if (entry != sources.end())
        entry->second.Add(nowMs);
    return true;
}
