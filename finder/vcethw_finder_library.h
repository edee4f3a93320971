#pragma once

#include "finder_library.h"

// The real device library and the computer's own interfaces.
class TVcethwFinderLibrary : public TFinderLibrary
{
public:
    uint32_t Discover(std::vector<VCN_BoardInfo>* boards) override;
    uint32_t Assign(const uint8_t mac[6], const QString& ip, const QString& mask,
                    const QString& gateway) override;
    TAddressAnswer CheckAddress(const QString& ip, const uint8_t keeper[6]) override;
    QList<THostInterface> Interfaces() override;
};
