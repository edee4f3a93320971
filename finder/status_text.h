#pragma once

#include <QString>

#include <cstdint>

// The status bar's words after a find: how many boards answered on how many
// of the computer's interfaces and how long it took, or what went wrong.
// code is VCN_Discover's result.
QString FindStatusText(uint32_t code, int boards, int interfaces, int64_t elapsedMs);

// The sentence for an assign's result (VCN_AssignByMac's code).
QString AssignResultText(uint32_t code, const QString& mac, const QString& ip);
