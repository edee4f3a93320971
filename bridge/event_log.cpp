#include "event_log.h"

#include "log_text.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace bridge
{
namespace
{

// Lines wait for a writer thread of their own: a stalled reader of standard
// output (a busy journal, a full pipe) must not stop the boards' workers,
// whose watchdogs need their polls. At most MaxWaiting lines wait; more are
// counted and reported once there is room.
constexpr size_t MaxWaiting = 1000;

class TLogWriter
{
public:
    TLogWriter() : writer([this] { Write(); }) {}
    ~TLogWriter()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        changed.notify_one();
        writer.join();
    }

    void Add(std::string line)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (waiting.size() >= MaxWaiting) {
                ++dropped;
                return;
            }
            waiting.push_back(std::move(line));
        }
        changed.notify_one();
    }

    // Returns once every line added so far was written.
    void Flush()
    {
        std::unique_lock<std::mutex> hold(lock);
        written.wait(hold, [this] { return waiting.empty() && !busy; });
    }

private:
    void Write()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return quit || !waiting.empty(); });
            if (waiting.empty() && quit)
                return;
            std::deque<std::string> lines;
            lines.swap(waiting);
            size_t lost = dropped;
            dropped = 0;
            busy = true;
            hold.unlock();
            for (const std::string& line : lines) {
                fwrite(line.data(), 1, line.size(), stdout);
                fputc('\n', stdout);
            }
            if (lost != 0)
                fprintf(stdout, "%zu event lines dropped: standard output was not read\n", lost);
            fflush(stdout);
            hold.lock();
            busy = false;
            written.notify_all();
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::condition_variable written;
    std::deque<std::string> waiting;
    size_t dropped = 0;
    bool busy = false;
    bool quit = false;
    std::thread writer;
};

TLogWriter& Writer()
{
    static TLogWriter writer;
    return writer;
}

} // namespace

void LogEvent(const std::string& line)
{
    // Outside text in a line must not start a line of its own nor reach a
    // terminal as an escape sequence.
    Writer().Add(LogSafe(line));
}

void FlushEvents()
{
    Writer().Flush();
}

} // namespace bridge
