#include "address_suggestion.h"

#include "row_text.h"

#include <algorithm>

uint32_t SuggestAddress(const THostInterface& host, const std::vector<uint32_t>& used)
{
    const uint32_t network = host.Ip & host.Mask;
    const uint32_t broadcast = network | ~host.Mask;
    if (host.Mask == 0 || broadcast - network < 2)
        return 0;
    std::vector<uint32_t> taken(used);
    taken.push_back(host.Ip);
    taken.push_back(host.Gateway);
    std::sort(taken.begin(), taken.end());
    for (uint32_t candidate = network + 1; candidate < broadcast; ++candidate)
        if (!std::binary_search(taken.begin(), taken.end(), candidate))
            return candidate;
    return 0;
}

TSuggestedSettings SuggestSettings(const THostInterface& host, const std::vector<uint32_t>& used)
{
    TSuggestedSettings settings;
    const uint32_t ip = SuggestAddress(host, used);
    settings.Ip = ip == 0 ? QString() : Ipv4Text(ip);
    settings.Mask = Ipv4Text(host.Mask);
    const bool gatewayInSubnet = host.Gateway != 0 && host.Gateway != host.Ip &&
                                 (host.Gateway & host.Mask) == (host.Ip & host.Mask);
    settings.Gateway = gatewayInSubnet ? Ipv4Text(host.Gateway) : QStringLiteral("0.0.0.0");
    return settings;
}
