#include "host_budget.h"

#include "vcethw.h"

#include <algorithm>

namespace kvqctl
{

THostBudget::THostBudget(uint32_t ms)
    : limitMs(ms), deadline(TClock::now() + std::chrono::milliseconds(ms))
{
}

uint32_t THostBudget::LeftMs() const
{
    if (!Limited())
        return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

uint32_t THostBudget::LibraryMs() const
{
    if (!Limited())
        return 0;
    // Under the library's least, the host runner's own deadline ends the wait.
    return std::clamp<uint32_t>(LeftMs(), VCN_TIMEOUT_MIN_MS, VCN_TIMEOUT_MAX_MS);
}

} // namespace kvqctl
