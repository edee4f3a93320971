#pragma once

// The emulator's event loop: one listening socket and any number of clients
// in a single poll loop, each client's bytes cut into frames and served by
// HandleRequest. Also carries the fault switches and the move to a new
// address after a settings change.

#include "board_core.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct EmulatorOptions {
    uint32_t listenAddress = 0x7F000001u; // host byte order
    uint16_t port = 1502;                 // 0: the system picks one
    std::string stateFile;                // empty: settings are not kept
    int slowMs = 0;                       // delay before each reply
    long delayRequest = 0;                // this request (from 1, all clients)...
    int delayMs = 0;                      // ... is answered this much later
    long closeAfterBytes = 0;             // 0: never
    long closeAfterRequests = 0;          // 0: never
    bool silent = false;                  // accept, read, never answer
    uint8_t writeException = 0;
    uint16_t productCode;
    bool macGiven = false; // --mac: wins over stored and derived ones
    MacAddress mac{};
    EmulatorOptions();
};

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
    struct Client {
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

    bool LoadState(); // true when stored settings were loaded
    bool Listen(uint32_t address, bool startUp);
    void StopListening();
    void AnnounceMac(uint16_t port);
    void Accept();
    void Receive(Client& client);
    void Serve(Client& client);
    void Send(Client& client);
    void CloseClient(Client& client);
    void DropAllClients();
    int PollTimeoutMs(Clock::time_point now) const;

    EmulatorOptions options;
    BoardState board;
    int listener = -1;
    uint16_t boundPort = 0;
    std::vector<std::unique_ptr<Client>> clients;
    long requestsServed = 0;
    bool macKnown = false;
    bool rebindPending = false;
    Clock::time_point rebindAt;
};
