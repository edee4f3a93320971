#pragma once

// The emulator's event loop: one or more boards, each with its listening
// socket, its clients and its own state, plus one discovery socket for all
// of them, in a single poll loop. Each client's bytes are cut into frames
// and served by HandleRequest, each datagram by HandleDatagram for every
// board. Also carries the fault switches, the watchdog timing and the move
// to a new address after a settings change.

#include "board_core.h"
#include "discovery_handler.h"
#include "discovery_socket.h"
#include "reply_queue.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

struct EmulatorOptions {
    uint32_t listenAddress = 0x7F000001u;       // host byte order
    uint16_t port = 1502;                       // 0: the system picks one
    int boards = 1;                             // board i listens on listenAddress + i
    std::string stateFile;                      // empty: settings are not kept
    bool resetState = false;                    // --reset-state: ignore what the file holds
    std::string programName = "board-emulator"; // as started, for messages
    bool maskGiven = false;                     // else 255.0.0.0 on 127/8, 255.255.255.0 elsewhere
    uint32_t mask = 0;
    uint32_t gateway = 0;
    bool macGiven = false; // --mac: wins over stored and derived ones
    MacAddress mac{};
    bool discoveryGiven = false; // else the listen host, port 7720
    uint32_t discoveryAddress = 0;
    uint16_t discoveryPort = 7720;
    int setupWindowSeconds = 600; // 0: closed from the start
    bool lockGiven = false;       // --lock: wins over the stored lock
    bool lockOn = false;
    int slowMs = 0;              // delay before each reply
    long delayRequest = 0;       // this request (from 1, all clients)...
    int delayMs = 0;             // ... is answered this much later
    long closeAfterBytes = 0;    // 0: never
    long closeAfterRequests = 0; // 0: never
    bool silent = false;         // accept, read, never answer
    uint8_t writeException = 0;
    uint16_t productCode;
    EmulatorOptions();
};

// The settings a board starts with when nothing is stored: its listen
// address with the given or default mask and gateway. False when they do
// not pass vcn_check_network.
bool InitialNetwork(const EmulatorOptions& options, uint32_t address, NetworkSettings* settings);

class EmulatorServer
{
public:
    explicit EmulatorServer(const EmulatorOptions& options);
    ~EmulatorServer();
    EmulatorServer(const EmulatorServer&) = delete;
    EmulatorServer& operator=(const EmulatorServer&) = delete;

    // Serves until SIGINT or SIGTERM; returns the process exit status.
    int Run();

private:
    using Clock = std::chrono::steady_clock;
    // An assign's answer, held until the board has moved.
    struct HeldAnswer {
        DiscoveryResult result;
        int interfaceIndex = 0;
        uint32_t source = 0;
        uint32_t requester = 0;
    };
    struct Board {
        BoardState state;
        uint32_t listenAddress = 0; // from --listen, for the derived MAC
        int listener = -1;
        uint16_t boundPort = 0;
        bool macKnown = false; // stored in the state file
        bool macAnnounced = false;
        bool rebindPending = false;
        Clock::time_point rebindAt;
        bool watchdogArmed = false; // a request came since the last trip
        Clock::time_point lastRequest;
        DiscoveryMemory memory;
        std::optional<HeldAnswer> answerAfterMove;
    };
    struct Client {
        Board* board = nullptr;
        int fd = -1;
        std::string peer; // HOST:PORT
        std::vector<uint8_t> input;
        std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> pending;
        std::vector<uint8_t> output;
        long bytesIn = 0;
        long requests = 0;
        bool closeWhenFlushed = false;
        bool closed = false;
    };

    // True when stored settings were loaded; *refused when the file cannot
    // be used (the emulator then ends with status 2).
    bool LoadState(Board& board, bool* refused);
    bool Listen(Board& board, uint32_t address, bool startUp);
    void StopListening(Board& board);
    void AnnounceMac(Board& board, uint16_t port);
    void Accept(Board& board);
    void Receive(Client& client);
    void Serve(Client& client);
    void Send(Client& client);
    void CloseClient(Client& client);
    void DropClients(const Board* board); // nullptr: all
    void Refresh(Board& board, Clock::time_point now);
    void SettingsChanged(Board& board, Clock::time_point moveAt);
    void Move(Board& board); // drops the board's clients and listens at its new address
    void CheckWatchdogs(Clock::time_point now);
    bool OpenDiscovery();
    void ReceiveDatagram();
    void SendReply(const Board& board, const DiscoveryResult& result, int interfaceIndex,
                   uint32_t source, uint32_t requester);
    void SendDueReplies(Clock::time_point now);
    void SayWindowClosed(Clock::time_point now);
    int64_t Milliseconds(Clock::time_point now) const; // since power-on
    int PollTimeoutMs(Clock::time_point now) const;
    // " (board 3)" with several boards, so that their lines can be told apart.
    std::string Suffix(const Board& board) const;

    EmulatorOptions options;
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::unique_ptr<Client>> clients;
    DiscoverySocket discovery;
    // Bound to the one board's own address: it moves when the board does.
    bool discoveryFollowsBoard = false;
    Clock::time_point powerOn;
    long requestsServed = 0;
    ReplyQueue replies;      // finds answered after their spread delay
    std::minstd_rand random; // the spread delays
    bool windowClosedSaid = false;
    // A failing send is said once per second, not once per datagram.
    int lastSendError = 0;
    Clock::time_point lastSendErrorAt;
};
