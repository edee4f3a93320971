#pragma once

#include "vcethw.h"

#include <QString>

#include <cstdint>

// Texts of a board's row, as the table shows them and Ctrl+C copies them.

// "02:4b:56:00:00:0a"
QString MacText(const uint8_t mac[6]);
// "198.51.100.10"
QString Ipv4Text(uint32_t address);
// The gateway, or "none" for 0.0.0.0.
QString GatewayText(uint32_t gateway);
// "7E": the byte as outpad shows it (bit n = output IDO n; 0 = on).
QString OutputsText(uint8_t outputs);
// "open" or "closed".
QString SetupWindowText(uint32_t status);
// "off", "on", or "on (open for setup)" while the window lets settings in.
QString LockText(uint32_t status);
// "0:00:59", "2:05:00", "3 d 4:05:06".
QString UptimeText(uint32_t seconds);
// The subnet in prefix form: "198.51.100.0/24".
QString SubnetText(uint32_t ip, uint32_t mask);
// Which outputs are on (a 0 bit switches its FET on): "On: IDO 0, IDO 7" or "All off".
QString OutputsToolTip(uint8_t outputs);
