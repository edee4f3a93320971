#pragma once

// Serves many hosts at once: one job per host on a small pool of threads,
// with the results handed back in the order the hosts were given, each as
// soon as it and every one before it are done, so that output streams.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvqctl
{

struct THostResult {
    int error = 0;     // 0 or an errno value
    std::string line;  // the result line when error is 0
    std::string hint;  // added to the error line's text
    int exception = 0; // the Modbus exception the board answered, if any
};

class THostRunner
{
public:
    using TJob = std::function<THostResult(const std::string& host)>;
    using TEmit = std::function<void(const std::string& host, const THostResult& result)>;

    // At most this many connections at once: stays well inside the usual
    // limit of 1024 open files and keeps a thread per host for small lists.
    static constexpr size_t MaxThreads = 64;

    // timeoutMs 0: wait for each job (the library bounds every call).
    // Otherwise a job not done within timeoutMs of its start counts as
    // ETIMEDOUT; its thread is left to end on its own.
    explicit THostRunner(uint32_t limitMs) : timeoutMs(limitMs) {}

    // Runs job for every host, calls emit in host order on this thread.
    // Returns false when a job was given up and its thread still runs: the
    // caller must then end the process with _exit, not return from main.
    bool Run(const std::vector<std::string>& hosts, const TJob& job, const TEmit& emit);

private:
    uint32_t timeoutMs;
};

} // namespace kvqctl
