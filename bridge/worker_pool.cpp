#include "worker_pool.h"

namespace bridge
{

TWorkerPool::TWorkerPool(size_t boards, int threadCount, TTurn boardTurn)
    : turn(std::move(boardTurn)), slots(boards)
{
    // Every board's first turn is due now: it connects.
    for (size_t i = 0; i < boards; ++i)
        MakeReady(i);
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([this] { Work(); });
}

TWorkerPool::~TWorkerPool()
{
    Stop();
}

void TWorkerPool::Wake(size_t index)
{
    std::lock_guard<std::mutex> hold(lock);
    if (index >= slots.size())
        return;
    if (slots[index].running) {
        slots[index].wokenWhileRunning = true;
        return;
    }
    MakeReady(index);
    changed.notify_one();
}

void TWorkerPool::MakeReady(size_t index)
{
    TBoardSlot& slot = slots[index];
    if (slot.ready)
        return;
    slot.ready = true;
    ++slot.generation;
    readyQueue.push(index);
}

void TWorkerPool::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    threads.clear();
}

void TWorkerPool::Work()
{
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
        // Timers that are due join the ready queue; stale ones are dropped.
        const TClock::time_point now = TClock::now();
        while (!timers.empty() && timers.top().when <= now) {
            const TDue due = timers.top();
            timers.pop();
            if (slots[due.index].generation == due.generation && !slots[due.index].running)
                MakeReady(due.index);
        }
        if (readyQueue.empty()) {
            if (timers.empty()) {
                changed.wait(hold);
            } else {
                // A copy: other threads change the heap while this one waits.
                const TClock::time_point until = timers.top().when;
                changed.wait_until(hold, until);
            }
            continue;
        }
        const size_t index = readyQueue.front();
        readyQueue.pop();
        TBoardSlot& slot = slots[index];
        slot.ready = false;
        slot.running = true;
        hold.unlock();
        const TClock::time_point next = turn(index);
        hold.lock();
        slot.running = false;
        if (slot.wokenWhileRunning) {
            slot.wokenWhileRunning = false;
            MakeReady(index);
            changed.notify_one();
        } else {
            timers.push({next, index, ++slot.generation});
            // A new earliest timer: one sleeper recomputes its wait.
            if (timers.top().index == index && timers.top().generation == slot.generation)
                changed.notify_one();
        }
    }
}

} // namespace bridge
