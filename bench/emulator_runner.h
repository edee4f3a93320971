#pragma once

// The real board-emulator as a child process for the benchmarks, without Qt:
// its output is read on a thread of its own (it prints a line per write, and
// a full pipe would stall it) and the "outputs" lines are counted.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class TEmulatorRunner
{
public:
    ~TEmulatorRunner();
    // Starts `program` --listen 127.0.0.1:0 plus the extra arguments and
    // waits for its "listening on" line. False on failure.
    bool Start(const std::string& program, const std::vector<std::string>& extra = {});
    void Stop();
    uint16_t Port() const { return port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    // "outputs 0x.." lines printed so far.
    long OutputLines() const { return outputLines; }
    // Waits up to timeoutMs until OutputLines() reaches count.
    bool WaitForOutputLines(long count, int timeoutMs) const;

private:
    void Drain(int fd);

    pid_t pid = -1;
    uint16_t port = 0;
    std::atomic<long> outputLines{0};
    std::thread reader;
};
