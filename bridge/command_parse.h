#pragma once

// Reading what arrives on the bridge's command topics. Pure functions: no
// I/O, so that every refusal is decided before a board is touched.

#include <cstddef>
#include <cstdint>
#include <string>

namespace bridge
{

// Longest command payload taken; anything longer is refused unread.
constexpr size_t MaxCommandPayload = 64;

enum class TCommandKind {
    Outputs, // <base>/<id>/outputs/set: the whole byte
    Output,  // <base>/<id>/output/<n>/set: one output
};

enum class TOutputAction { On, Off, Toggle };

struct TCommandTopic {
    std::string boardId;
    TCommandKind kind = TCommandKind::Outputs;
    int output = 0; // for Output
};

// Splits a topic under `base` that ends in "/set". Returns false when the
// topic is not a command topic of this bridge's layout at all (another base,
// or no "/set" at the end): such messages are not ours to answer. Otherwise
// returns true, fills boardId and, when the rest is malformed (unknown level,
// output 8), sets *why and leaves *valid false.
bool ParseCommandTopic(const std::string& base, const std::string& topic, TCommandTopic* command,
                       bool* valid, std::string* why);

// A byte for outputs/set in kvqctl's syntax: "0x7E", "0b01111110" or "126".
bool ParseOutputsPayload(const std::string& payload, uint8_t* value, std::string* why);

// "ON", "OFF" or "TOGGLE", case-sensitive.
bool ParseOutputPayload(const std::string& payload, TOutputAction* action, std::string* why);

// The byte after one output's command: ON is the FET on, bit n = 0.
uint8_t ApplyOutputAction(uint8_t current, int output, TOutputAction action);

} // namespace bridge
