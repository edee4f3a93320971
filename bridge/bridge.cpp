#include "bridge.h"

#include "discovery_messages.h"
#include "event_log.h"
#include "state_messages.h"

#include <nlohmann/json.hpp>

#include <cerrno>

namespace bridge
{

TBridge::TBridge(const TBridgeConfig& bridgeConfig, const std::string& password)
    : config(bridgeConfig)
{
    settings.base = config.base;
    settings.discoveryPrefix = config.discovery ? config.discoveryPrefix : std::string();
    settings.pollMs = config.pollMs;
    settings.watchdogMs = config.watchdogMs;
    bridgeStatus = config.base + "/bridge/status";
    for (const TBoardConfig& board : config.boards) {
        boards.push_back(std::make_unique<TBoardLink>(board, settings, *this));
        addresses.insert(board.address);
    }
    TMqttLink::THandlers handlers;
    handlers.subscribe = [this] { Subscribe(); };
    handlers.connected = [this] { Connected(); };
    handlers.message = [this](const std::string& topic, const std::string& payload, bool retained) {
        Message(topic, payload, retained);
    };
    mqtt = std::make_unique<TMqttLink>(config, password, handlers);
}

TBridge::~TBridge()
{
    // The pool's threads and the link's loop thread use the boards.
    pool.reset();
    mqtt.reset();
}

bool TBridge::Start(std::string* why)
{
    if (!mqtt->Setup(bridgeStatus, why))
        return false;
    const int threads = std::max(1, std::min<int>(config.threads, int(boards.size())));
    pool = std::make_unique<TWorkerPool>(
        boards.size(), threads, [this](size_t index) { return boards[index]->Run(TClock::now()); });
    mqtt->Start();
    LogEvent("serving " + std::to_string(boards.size()) + " board" +
             (boards.size() == 1 ? "" : "s") + " with " + std::to_string(threads) +
             (threads == 1 ? " thread" : " threads") + " on broker " + config.brokerHost + ":" +
             std::to_string(config.brokerPort));
    return true;
}

void TBridge::Stop()
{
    if (pool)
        pool->Stop();
    for (const auto& board : boards)
        board->PublishOffline();
    mqtt->Stop(bridgeStatus, "offline");
    LogEvent("stopped");
}

void TBridge::Publish(const std::string& topic, const std::string& payload, bool retain)
{
    mqtt->Publish(topic, payload, retain);
}

void TBridge::Identified(TBoardLink* board, const std::string& id, const std::string& oldId)
{
    size_t index = 0;
    while (index < boards.size() && boards[index].get() != board)
        ++index;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!oldId.empty())
            byId.erase(oldId);
        const auto known = byId.find(id);
        if (known != byId.end() && known->second != index)
            LogEvent("board " + board->Address() + " answers as " + id + ", as " +
                     boards[known->second]->Address() + " does: commands go to " +
                     board->Address());
        byId[id] = index;
    }
    if (!oldId.empty()) {
        LogEvent("board " + board->Address() + " was " + oldId + ": its messages are removed");
        TBoardLink::Forget(*this, settings, oldId);
    }
}

void TBridge::Subscribe()
{
    mqtt->Subscribe(config.base + "/+/+/set");
    mqtt->Subscribe(config.base + "/+/output/+/set");
    if (!settings.discoveryPrefix.empty()) {
        mqtt->Subscribe(settings.discoveryPrefix + "/status");
        // Retained info first, then the discovery messages it explains.
        mqtt->Subscribe(config.base + "/+/info");
        mqtt->Subscribe(settings.discoveryPrefix + "/switch/+/config");
    }
}

void TBridge::Connected()
{
    Publish(bridgeStatus, "online", true);
    for (const auto& board : boards)
        board->Republish();
}

void TBridge::Message(const std::string& topic, const std::string& payload, bool retained)
{
    if (!settings.discoveryPrefix.empty() && topic == settings.discoveryPrefix + "/status") {
        // Home Assistant came back: it forgot what it was told.
        if (!retained && payload == "online")
            for (const auto& board : boards)
                board->Republish();
        return;
    }
    // Retained messages are state from earlier runs; a retained command
    // would be applied again at every connect, so none is taken.
    if (retained)
        Sweep(topic, payload);
    else
        Command(topic, payload);
}

void TBridge::Command(const std::string& topic, const std::string& payload)
{
    TCommandTopic target;
    bool valid = false;
    std::string why;
    if (!ParseCommandTopic(config.base, topic, &target, &valid, &why))
        return;
    size_t index;
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto known = byId.find(target.boardId);
        // Another bridge's board, or one not reached yet.
        if (known == byId.end())
            return;
        index = known->second;
    }
    TBoardCommand command;
    command.topic = topic;
    command.payload = payload;
    command.target = target;
    const bool parsed = valid && (target.kind == TCommandKind::Outputs
                                      ? ParseOutputsPayload(payload, &command.value, &why)
                                      : ParseOutputPayload(payload, &command.action, &why));
    if (!parsed) {
        Refuse(target.boardId, topic, payload, "EINVAL", why);
        return;
    }
    if (!boards[index]->Enqueue(std::move(command))) {
        Refuse(target.boardId, topic, payload, "EBUSY",
               "too many commands wait for this board; nothing written");
        return;
    }
    pool->Wake(index);
}

void TBridge::Refuse(const std::string& id, const std::string& topic, const std::string& payload,
                     const std::string& errorName, const std::string& text)
{
    Publish(config.base + "/" + id + "/error", ErrorPayload(topic, payload, errorName, text),
            false);
    LogEvent("refused " + topic + ": " + errorName + ": " + text);
}

void TBridge::Sweep(const std::string& topic, const std::string& payload)
{
    if (settings.discoveryPrefix.empty() || payload.empty())
        return;
    const std::string head = config.base + "/";
    const std::string infoTail = "/info";
    if (topic.size() > head.size() + infoTail.size() && topic.compare(0, head.size(), head) == 0 &&
        topic.compare(topic.size() - infoTail.size(), infoTail.size(), infoTail) == 0) {
        const std::string id =
            topic.substr(head.size(), topic.size() - head.size() - infoTail.size());
        const nlohmann::json info = nlohmann::json::parse(payload, nullptr, false);
        if (id.find('/') == std::string::npos && info.is_object() && info.contains("host") &&
            info["host"].is_string()) {
            std::lock_guard<std::mutex> hold(lock);
            retainedHosts[id] = info["host"].get<std::string>();
        }
        return;
    }
    std::string id;
    int output = 0;
    if (!ReadOwnDiscovery(settings.discoveryPrefix, bridgeStatus, topic, payload, &id, &output))
        return;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (byId.count(id) != 0)
            return;
        const auto host = retainedHosts.find(id);
        // A board of the configuration that has not answered yet.
        if (host != retainedHosts.end() && addresses.count(host->second) != 0)
            return;
    }
    Publish(topic, "", true);
    if (output == 0) {
        LogEvent("board " + id + " left the configuration: its messages are removed");
        TBoardLink::Forget(*this, settings, id);
    }
}

} // namespace bridge
