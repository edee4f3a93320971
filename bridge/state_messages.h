#pragma once

// The payloads the bridge publishes about a board, built as text only (pure
// functions, no I/O).

#include "vcethw.h"

#include <cstdint>
#include <string>

namespace bridge
{

// A board's id: its MAC as 12 lowercase hex digits ("02657f000001"); a board
// that reports no MAC (protocol version 1) uses its address with '.' and ':'
// replaced by '_' ("127_0_0_1_1502").
std::string BoardId(const VCN_BoardInfo& info, const std::string& address);

// "0x7E"
std::string OutputsPayload(uint8_t outputs);
// "ON" when output n's FET is on (bit n = 0), else "OFF".
std::string OutputPayload(uint8_t outputs, int output);
// The JSON object of `kvqctl info --json` for the board at `address`.
std::string InfoPayload(const std::string& address, const VCN_BoardInfo& info);
// The same with "answer_ms": how long the board took to answer the bridge's
// last read, so that a slow board shows as one.
std::string InfoPayload(const std::string& address, const VCN_BoardInfo& info, uint32_t answerMs);

// {"topic":...,"payload":...,"error":"EINVAL","text":...}. Payloads longer
// than the longest command are cut to that length and marked with "...".
std::string ErrorPayload(const std::string& topic, const std::string& payload,
                         const std::string& errorName, const std::string& text);

} // namespace bridge
