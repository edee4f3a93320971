#pragma once

#include "host_interface.h"

#include <QString>

#include <cstdint>
#include <vector>

// What the assign dialog starts with for a board heard on an interface.
struct TSuggestedSettings {
    QString Ip; // empty when the subnet has no free address
    QString Mask;
    QString Gateway; // "0.0.0.0" when the interface has no gateway in its subnet
};

// The lowest host address of the interface's subnet that neither this
// computer, its gateway nor any address in `used` (the found boards) holds;
// 0 when there is none (or the mask leaves no host addresses).
uint32_t SuggestAddress(const THostInterface& host, const std::vector<uint32_t>& used);

TSuggestedSettings SuggestSettings(const THostInterface& host, const std::vector<uint32_t>& used);
