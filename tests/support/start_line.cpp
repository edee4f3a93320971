#include "start_line.h"

void TStartLine::Arrive()
{
    std::unique_lock<std::mutex> guard(lock);
    if (++arrived == expected)
        changed.notify_all();
    changed.wait(guard, [this] { return arrived >= expected; });
}

void TStartLine::WaitForAll()
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return arrived >= expected; });
}
