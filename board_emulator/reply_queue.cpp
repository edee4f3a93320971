/*
 * Holds delayed replies in a bounded binary heap: Push adds one, NextDueMs tells when to wake, and
 * TakeDue empties out what is due.
 */
#include "reply_queue.h"

#include <algorithm>
#include <utility>

ReplyQueue::ReplyQueue(size_t capacityLimit) : capacity(capacityLimit) {}

// The standard heap puts its greatest element in front, so ordering by "later" brings the soonest
// there. Equal times fall back to the push number.
bool ReplyQueue::Later(const Entry& a, const Entry& b)
{
    if (a.pending.dueMs != b.pending.dueMs)
        return a.pending.dueMs > b.pending.dueMs;
    return a.order > b.order;
}

bool ReplyQueue::Push(Pending pending)
{
    if (heap.size() >= capacity)
        return false;
    heap.push_back({std::move(pending), pushed++});
    std::push_heap(heap.begin(), heap.end(), Later);
    return true;
}

int64_t ReplyQueue::NextDueMs() const
{
    return heap.front().pending.dueMs;
}

std::vector<ReplyQueue::Pending> ReplyQueue::TakeDue(int64_t nowMs)
{
    std::vector<Pending> due;
    while (!heap.empty() && heap.front().pending.dueMs <= nowMs) {
        // pop_heap moves the front entry to the back, where it can be taken.
        std::pop_heap(heap.begin(), heap.end(), Later);
        due.push_back(std::move(heap.back().pending));
        heap.pop_back();
    }
    return due;
}
