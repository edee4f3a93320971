#pragma once

// The bridge as a whole: the broker link, one link per board, the worker
// pool that runs the boards' turns, and the routing of messages between
// them.

#include "board_events.h"
#include "board_link.h"
#include "bridge_config.h"
#include "mqtt_link.h"
#include "worker_pool.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace bridge
{

class TBridge : public TBoardEvents
{
public:
    TBridge(const TBridgeConfig& config, const std::string& password);
    ~TBridge() override;

    // False with *why when the broker settings are unusable.
    bool Start(std::string* why);
    // Publishes "offline" for the boards and the bridge, then disconnects.
    void Stop();

    void Publish(const std::string& topic, const std::string& payload, bool retain) override;
    void Identified(TBoardLink* board, const std::string& id, const std::string& oldId) override;

private:
    void Subscribe();
    void Connected();
    void Message(const std::string& topic, const std::string& payload, bool retained);
    void Command(const std::string& topic, const std::string& payload);
    // A retained message under the base or discovery prefix that may tell of
    // a board that left the configuration.
    void Sweep(const std::string& topic, const std::string& payload);
    void Refuse(const std::string& id, const std::string& topic, const std::string& payload,
                const std::string& errorName, const std::string& text);

    const TBridgeConfig config;
    TBoardSettings settings;
    std::string bridgeStatus;
    std::unique_ptr<TMqttLink> mqtt;
    std::vector<std::unique_ptr<TBoardLink>> boards;
    std::unique_ptr<TWorkerPool> pool;

    std::mutex lock;
    std::map<std::string, size_t> byId; // board id -> index in boards
    std::set<std::string> addresses;
    std::map<std::string, std::string> retainedHosts; // id -> host of its retained info
};

} // namespace bridge
