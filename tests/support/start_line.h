#pragma once

// A start line for test threads: each thread calls Arrive() and waits there
// until all `count` have arrived, so that what the test does next (kill the
// board, disconnect a handle) meets threads that really run.
//
//   TStartLine start(Threads + 1);
//   ... each thread: start.Arrive(); then its calls ...
//   start.Arrive(); // the test's own thread
//   VCN_Disconnect(handle);

#include <condition_variable>
#include <mutex>

class TStartLine
{
public:
    explicit TStartLine(int count) : expected(count) {}

    // Counts this caller in and waits for the others.
    void Arrive();
    // Waits for all without counting in (for a thread that is not one of them).
    void WaitForAll();

private:
    std::mutex lock;
    std::condition_variable changed;
    const int expected;
    int arrived = 0;
};
