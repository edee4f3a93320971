#pragma once

// One board as the bridge sees it: its library connection, its last known
// state, and the commands waiting for it. The worker pool runs Run() for one
// board at a time, so the board's calls never overlap and its commands are
// applied in arrival order; Enqueue() and Republish() may be called from any
// thread.

#include "board_events.h"
#include "bridge_config.h"
#include "command_parse.h"
#include "vcethw.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace bridge
{

using TClock = std::chrono::steady_clock;

struct TBoardCommand {
    std::string topic;
    std::string payload;
    TCommandTopic target;
    // Set for Outputs; for Output, the action.
    uint8_t value = 0;
    TOutputAction action = TOutputAction::On;
};

// Settings every board shares.
struct TBoardSettings {
    std::string base;
    std::string discoveryPrefix; // empty: no discovery messages
    uint32_t pollMs = 500;
    uint32_t watchdogMs = 0;
};

class TBoardLink
{
public:
    TBoardLink(const TBoardConfig& config, const TBoardSettings& settings, TBoardEvents& events);
    ~TBoardLink();
    TBoardLink(const TBoardLink&) = delete;
    TBoardLink& operator=(const TBoardLink&) = delete;

    const std::string& Address() const { return config.address; }
    std::string Id() const;

    // Connects, applies queued commands and polls as due; returns when it
    // wants to run next. Called by one worker at a time.
    TClock::time_point Run(TClock::time_point now);

    // Queues a parsed command; false (nothing queued) when the queue is full.
    bool Enqueue(TBoardCommand command);
    // Publishes discovery, status and state again (broker or Home Assistant
    // came back). Does nothing before the board was first reached.
    void Republish();
    // Publishes "offline" for a board that is online (at a clean stop).
    void PublishOffline();
    // Empty retained messages on every retained topic of `id` (a board that
    // left the configuration, or this board under its old id).
    static void Forget(TBoardEvents& events, const TBoardSettings& settings, const std::string& id);

    // Most commands that may wait for one board.
    static constexpr size_t MaxQueued = 64;

private:
    bool Open(TClock::time_point now);
    void Lose(TClock::time_point now, uint32_t code, const std::string& during);
    // Applies one command; returns 0 or the library's error code.
    uint32_t Apply(const TBoardCommand& command, uint8_t* written);
    void Refuse(const TBoardCommand& command, uint32_t code, const std::string& text);
    // Publishes outputs that differ from what was published (all when forced).
    void PublishOutputs(uint8_t outputs, bool force);
    void PublishAllLocked();
    std::string Topic(const std::string& level) const;

    const TBoardConfig config;
    const TBoardSettings settings;
    TBoardEvents& events;

    // Used by the running worker only.
    uint32_t handle = 0;
    TClock::time_point nextPoll;
    TClock::time_point retryAt;
    std::chrono::milliseconds retryDelay;
    bool everTried = false;
    bool reportedOffline = false;

    // Shared with Enqueue and Republish.
    mutable std::mutex lock;
    std::deque<TBoardCommand> queue;
    std::string id;
    bool online = false;
    VCN_BoardInfo info{};
    int published = -1; // the output byte last published, -1: none
};

} // namespace bridge
