#include "event_log.h"

#include <cstdio>
#include <mutex>

namespace bridge
{

void LogEvent(const std::string& line)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

} // namespace bridge
