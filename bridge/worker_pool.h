#pragma once

// A fixed number of threads that run many boards' turns: each board is
// either waiting for its due time, ready, or running on exactly one thread.
// Wake() makes a board ready at once (a command arrived); a board woken
// while it runs gets another turn right after. A thousand boards share the
// same few threads; no thread belongs to a board.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace bridge
{

class TWorkerPool
{
public:
    using TClock = std::chrono::steady_clock;
    // Runs board `index`'s turn and returns when it wants the next one.
    using TTurn = std::function<TClock::time_point(size_t index)>;

    TWorkerPool(size_t boards, int threads, TTurn turn);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Makes board `index` ready now.
    void Wake(size_t index);
    // Lets the running turns finish and joins the threads; idempotent.
    void Stop();

private:
    struct TDue {
        TClock::time_point when;
        size_t index;
        unsigned generation;
        bool operator>(const TDue& other) const { return when > other.when; }
    };
    struct TBoardSlot {
        bool running = false;
        bool ready = false;
        bool wokenWhileRunning = false;
        unsigned generation = 0; // timer entries of older generations are stale
    };

    void Work();
    void MakeReady(size_t index);

    TTurn turn;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TBoardSlot> slots;
    std::priority_queue<TDue, std::vector<TDue>, std::greater<TDue>> timers;
    std::queue<size_t> readyQueue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

} // namespace bridge
