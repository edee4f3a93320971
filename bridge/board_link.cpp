#include "board_link.h"

#include "discovery_messages.h"
#include "errno_name.h"
#include "event_log.h"
#include "output_lines.h"
#include "state_messages.h"

#include <cerrno>

namespace bridge
{
namespace
{

constexpr std::chrono::milliseconds FirstRetry(500);
constexpr std::chrono::milliseconds LastRetry(30000);

// Errors with which the board itself answered: the connection stays good.
bool BoardAnswered(uint32_t code)
{
    return code == EINVAL || code == EOPNOTSUPP || code == EIO || code == EBUSY;
}

std::string ErrorText(uint32_t code)
{
    return kvqctl::ErrnoName(static_cast<int>(code)) + ": " +
           kvqctl::ErrnoText(static_cast<int>(code));
}

} // namespace

TBoardLink::TBoardLink(const TBoardConfig& boardConfig, const TBoardSettings& boardSettings,
                       TBoardEvents& boardEvents)
    : config(boardConfig), settings(boardSettings), events(boardEvents), retryDelay(FirstRetry)
{
}

TBoardLink::~TBoardLink()
{
    VCN_Disconnect(handle);
}

std::string TBoardLink::Id() const
{
    std::lock_guard<std::mutex> hold(lock);
    return id;
}

TClock::time_point TBoardLink::Run(TClock::time_point now)
{
    if (handle == 0) {
        const bool backingOff = everTried && now < retryAt;
        if (backingOff || !Open(now)) {
            std::deque<TBoardCommand> waiting;
            {
                std::lock_guard<std::mutex> hold(lock);
                waiting.swap(queue);
            }
            for (const TBoardCommand& command : waiting)
                Refuse(command, ENOTCONN, "the board is offline");
            return retryAt;
        }
    }
    std::deque<TBoardCommand> work;
    {
        std::lock_guard<std::mutex> hold(lock);
        work.swap(queue);
    }
    while (!work.empty()) {
        const TBoardCommand command = std::move(work.front());
        work.pop_front();
        uint8_t written = 0;
        const uint32_t code = Apply(command, &written);
        if (code == 0) {
            std::lock_guard<std::mutex> hold(lock);
            PublishOutputs(written, false);
            continue;
        }
        Refuse(command, code, "the board did not take the command");
        if (!BoardAnswered(code)) {
            Lose(TClock::now(), code, "writing");
            for (const TBoardCommand& rest : work)
                Refuse(rest, ENOTCONN, "the board is offline");
            return retryAt;
        }
    }
    now = TClock::now();
    if (now >= nextPoll) {
        uint32_t count = 1;
        uint8_t outputs = 0;
        const uint32_t code = VCN_DIO_ReadAll(handle, &count, &outputs);
        if (code != 0) {
            Lose(TClock::now(), code, "polling");
            return retryAt;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            PublishOutputs(outputs, false);
        }
        nextPoll += std::chrono::milliseconds(settings.pollMs);
        if (nextPoll <= now)
            nextPoll = now + std::chrono::milliseconds(settings.pollMs);
    }
    return nextPoll;
}

bool TBoardLink::Open(TClock::time_point now)
{
    everTried = true;
    // Per-handle time-outs: this is the one place where the bridge would set
    // them (VCN_ConnectEx, or VCN_SetTimeouts right after the connect) once
    // the library has them, so that a silent board holds a worker for less
    // than today's fixed VCN_TIMEOUT_MS / VCN_CALL_LIMIT_MS.
    handle = VCN_Connect(config.address.c_str(), 0);
    if (handle == 0) {
        Lose(now, static_cast<uint32_t>(errno), "connecting");
        return false;
    }
    VCN_BoardInfo fresh{};
    fresh.size = sizeof fresh;
    uint32_t code = VCN_GetInfo(handle, &fresh);
    if (code != 0) {
        Lose(now, code, "reading its info");
        return false;
    }
    if (settings.watchdogMs != 0) {
        // The board's own safe byte: what it was set up to fall to.
        code = VCN_SetWatchdog(handle, settings.watchdogMs, fresh.safe_byte);
        if (code != 0 && !BoardAnswered(code)) {
            Lose(now, code, "setting its watchdog");
            return false;
        }
        if (code != 0)
            LogEvent("board " + config.address + ": watchdog not set: " + ErrorText(code));
    }
    const std::string newId = BoardId(fresh, config.address);
    std::string oldId;
    {
        std::lock_guard<std::mutex> hold(lock);
        oldId = id;
    }
    // Commands find the board by its id before any client sees it online.
    if (oldId != newId)
        events.Identified(this, newId, oldId);
    {
        std::lock_guard<std::mutex> hold(lock);
        id = newId;
        info = fresh;
        online = true;
        published = -1;
        PublishAllLocked();
    }
    LogEvent("board " + config.address + " online as " + newId);
    reportedOffline = false;
    retryDelay = FirstRetry;
    nextPoll = TClock::now() + std::chrono::milliseconds(settings.pollMs);
    return true;
}

void TBoardLink::Lose(TClock::time_point now, uint32_t code, const std::string& during)
{
    VCN_Disconnect(handle);
    handle = 0;
    bool wasOnline;
    std::string knownId;
    {
        std::lock_guard<std::mutex> hold(lock);
        wasOnline = online;
        online = false;
        knownId = id;
        if (!id.empty())
            events.Publish(Topic("status"), "offline", true);
    }
    if (wasOnline || !reportedOffline)
        LogEvent("board " + config.address + (knownId.empty() ? "" : " (" + knownId + ")") +
                 " offline while " + during + ": " + ErrorText(code));
    reportedOffline = true;
    retryAt = now + retryDelay;
    retryDelay = std::min(retryDelay * 2, LastRetry);
}

uint32_t TBoardLink::Apply(const TBoardCommand& command, uint8_t* written)
{
    uint32_t count = 1;
    uint8_t value = command.value;
    if (command.target.kind == TCommandKind::Output) {
        uint8_t current = 0;
        const uint32_t code = VCN_DIO_ReadAll(handle, &count, &current);
        if (code != 0)
            return code;
        value = ApplyOutputAction(current, command.target.output, command.action);
    }
    const uint32_t code = VCN_DIO_WriteAll(handle, &count, &value);
    if (code == 0)
        *written = value;
    return code;
}

void TBoardLink::Refuse(const TBoardCommand& command, uint32_t code, const std::string& text)
{
    const std::string name = kvqctl::ErrnoName(static_cast<int>(code));
    const std::string line = text + " (" + kvqctl::ErrnoText(static_cast<int>(code)) + ")";
    events.Publish(settings.base + "/" + command.target.boardId + "/error",
                   ErrorPayload(command.topic, command.payload, name, line), false);
    LogEvent("refused " + command.topic + ": " + name + ": " + line);
}

bool TBoardLink::Enqueue(TBoardCommand command)
{
    std::lock_guard<std::mutex> hold(lock);
    if (queue.size() >= MaxQueued)
        return false;
    queue.push_back(std::move(command));
    return true;
}

void TBoardLink::Republish()
{
    std::lock_guard<std::mutex> hold(lock);
    PublishAllLocked();
}

void TBoardLink::PublishOffline()
{
    std::lock_guard<std::mutex> hold(lock);
    if (online)
        events.Publish(Topic("status"), "offline", true);
}

void TBoardLink::PublishOutputs(uint8_t outputs, bool force)
{
    if (!force && published == outputs)
        return;
    for (int n = 0; n < 8; ++n)
        if (force || published < 0 || ((published ^ outputs) >> n & 1) != 0)
            events.Publish(Topic("output/" + std::to_string(n)), OutputPayload(outputs, n), true);
    events.Publish(Topic("outputs"), OutputsPayload(outputs), true);
    published = outputs;
}

void TBoardLink::PublishAllLocked()
{
    if (id.empty())
        return;
    if (!settings.discoveryPrefix.empty()) {
        TDiscoveryBoard board;
        board.base = settings.base;
        board.prefix = settings.discoveryPrefix;
        board.id = id;
        board.name = config.name.empty() ? "KVQ-7720 " + id : config.name;
        if (info.version >= 2)
            board.mac = kvqctl::MacText(info.mac);
        for (int n = 0; n < 8; ++n)
            events.Publish(DiscoveryTopic(board.prefix, id, n), DiscoveryPayload(board, n), true);
    }
    events.Publish(Topic("info"), InfoPayload(config.address, info), true);
    events.Publish(Topic("status"), online ? "online" : "offline", true);
    PublishOutputs(published >= 0 ? static_cast<uint8_t>(published) : info.outputs, true);
}

void TBoardLink::Forget(TBoardEvents& events, const TBoardSettings& settings, const std::string& id)
{
    const std::string head = settings.base + "/" + id + "/";
    for (const char* level : {"status", "outputs", "info"})
        events.Publish(head + level, "", true);
    for (int n = 0; n < 8; ++n) {
        events.Publish(head + "output/" + std::to_string(n), "", true);
        if (!settings.discoveryPrefix.empty())
            events.Publish(DiscoveryTopic(settings.discoveryPrefix, id, n), "", true);
    }
}

std::string TBoardLink::Topic(const std::string& level) const
{
    return settings.base + "/" + id + "/" + level;
}

} // namespace bridge
