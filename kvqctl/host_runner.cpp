#include "host_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kvqctl
{
namespace
{

using Clock = std::chrono::steady_clock;

// Shared with the workers, which may outlive Run when a job is given up.
struct TShared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> hosts;
    std::vector<THostResult> results;
    std::vector<bool> started;
    std::vector<bool> done;
    std::vector<Clock::time_point> startTimes;
    size_t next = 0;
};

void Work(std::shared_ptr<TShared> shared, THostRunner::TJob job)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (shared->next < shared->hosts.size()) {
        const size_t index = shared->next++;
        shared->started[index] = true;
        shared->startTimes[index] = Clock::now();
        // Run may be waiting for this host to start before it can watch its
        // deadline.
        shared->changed.notify_all();
        const std::string host = shared->hosts[index];
        lock.unlock();
        THostResult result = job(host);
        lock.lock();
        shared->results[index] = std::move(result);
        shared->done[index] = true;
        shared->changed.notify_all();
    }
}

} // namespace

bool THostRunner::Run(const std::vector<std::string>& hosts, const TJob& job, const TEmit& emit)
{
    if (hosts.size() == 1 && timeoutMs == 0) {
        // Nothing to overlap and no deadline to watch: no thread to start.
        emit(hosts[0], job(hosts[0]));
        return true;
    }
    auto shared = std::make_shared<TShared>();
    shared->hosts = hosts;
    shared->results.resize(hosts.size());
    shared->started.assign(hosts.size(), false);
    shared->done.assign(hosts.size(), false);
    shared->startTimes.resize(hosts.size());

    const size_t count = std::min(hosts.size(), MaxThreads);
    std::vector<std::thread> workers;
    for (size_t i = 0; i < count; ++i)
        workers.emplace_back(Work, shared, job);

    bool abandoned = false;
    for (size_t index = 0; index < hosts.size(); ++index) {
        THostResult result;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            for (;;) {
                if (shared->done[index]) {
                    result = shared->results[index];
                    break;
                }
                if (timeoutMs != 0 && shared->started[index]) {
                    const auto deadline =
                        shared->startTimes[index] + std::chrono::milliseconds(timeoutMs);
                    if (Clock::now() >= deadline) {
                        result.error = ETIMEDOUT;
                        result.hint = "no result within " + std::to_string(timeoutMs) + " ms";
                        abandoned = true;
                        break;
                    }
                    shared->changed.wait_until(lock, deadline);
                } else {
                    shared->changed.wait(lock);
                }
            }
        }
        emit(hosts[index], result);
    }

    if (abandoned) {
        // A given-up job may still be inside a library call (bounded, but not
        // by us); the process ends without waiting for it.
        for (std::thread& worker : workers)
            worker.detach();
        return false;
    }
    for (std::thread& worker : workers)
        worker.join();
    return true;
}

} // namespace kvqctl
