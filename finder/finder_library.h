#pragma once

#include "address_check_text.h"
#include "host_interface.h"
#include "vcethw.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

// What the finder needs of the device library and the computer, so that
// tests put a stand-in with fixed boards in its place. Discover, Assign and
// CheckAddress run on a worker thread and may block up to their time-out.
class TFinderLibrary
{
public:
    virtual ~TFinderLibrary() = default;
    // VCN_Discover on every interface; *boards receives what was stored.
    virtual uint32_t Discover(std::vector<VCN_BoardInfo>* boards) = 0;
    // VCN_AssignByMac by broadcast.
    virtual uint32_t Assign(const uint8_t mac[6], const QString& ip, const QString& mask,
                            const QString& gateway) = 0;
    // VCN_CheckAddress: whether another device has ip (keeper: the board
    // that may keep it). Up to about a second.
    virtual TAddressAnswer CheckAddress(const QString& ip, const uint8_t keeper[6]) = 0;
    // The computer's IPv4 interfaces that finds go out on.
    virtual QList<THostInterface> Interfaces() = 0;
};
