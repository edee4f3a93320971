#pragma once

// The check before a board is given an address: refused when another device
// (or this computer) has it, a note when it cannot be checked from here.

#include <cstdint>
#include <string>

namespace kvqctl
{

struct TAddressVerdict {
    bool refused = false; // EADDRINUSE with `text` as its hint
    std::string text;     // the refusal's hint, or a note for standard error ("" none)
};

// What the library's answer (VCN_ADDRESS_*, or an error code) means for
// giving a board `ip`; mac is the device that answered. Pure: no I/O.
TAddressVerdict AddressVerdict(const std::string& ip, uint32_t code, uint32_t use,
                               const uint8_t mac[6]);

// Asks the library (VCN_CheckAddress) within timeoutMs (0: its default),
// keeper being the board that may keep the address.
TAddressVerdict CheckNewAddress(const std::string& ip, const uint8_t keeper[6], uint32_t timeoutMs);

} // namespace kvqctl
