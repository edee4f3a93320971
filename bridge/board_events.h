#pragma once

// What a board's link tells the rest of the bridge: messages to publish and
// the board's id once it is known. Implemented by the bridge; called from
// the worker threads.

#include <string>

namespace bridge
{

class TBoardLink;

class TBoardEvents
{
public:
    virtual ~TBoardEvents() = default;
    // QoS 1; dropped while the broker is away (all state is published again
    // at the next connect).
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    // The board answered with `id` (the one before, or empty, in oldId).
    virtual void Identified(TBoardLink* board, const std::string& id, const std::string& oldId) = 0;
};

} // namespace bridge
