#pragma once

#include <QString>

#include <cstdint>

// One IPv4 interface of this computer that finds go out on. Addresses in host
// byte order, first octet in the high byte, as in VCN_BoardInfo.
struct THostInterface {
    uint32_t Index = 0; // the system's interface index (VCN_BoardInfo.if_index)
    QString Name;
    uint32_t Ip = 0;
    uint32_t Mask = 0;
    uint32_t Gateway = 0; // 0 when no default route leaves through it
};
