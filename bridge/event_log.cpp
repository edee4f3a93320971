#include "event_log.h"

#include "log_text.h"

#include <cstdio>
#include <mutex>

namespace bridge
{

void LogEvent(const std::string& line)
{
    static std::mutex lock;
    // Outside text in a line must not start a line of its own nor reach a
    // terminal as an escape sequence.
    const std::string safe = LogSafe(line);
    std::lock_guard<std::mutex> hold(lock);
    fwrite(safe.data(), 1, safe.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

} // namespace bridge
