#include "emulator_server.h"

#include "board_registers.h"
#include "net_parse.h"
#include "state_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

constexpr int Backlog = 128;       // bursts of connects overflow small backlogs
constexpr size_t MaxClients = 512; // beyond this, connects wait in the backlog
constexpr auto MoveDelay = std::chrono::milliseconds(100);
constexpr uint32_t LimitedBroadcast = 0xFFFFFFFFu;

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int)
{
    stopRequested = 1;
}

// Tests and users follow the emulator by its lines: flush each at once.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

std::string Dotted(uint32_t address)
{
    char text[16];
    vcn_format_ipv4(address, text, sizeof text);
    return text;
}

std::string Endpoint(uint32_t address, uint16_t port)
{
    return Dotted(address) + ":" + std::to_string(static_cast<unsigned>(port));
}

bool IsLoopback(uint32_t address)
{
    return (address >> 24) == 127;
}

// A thousand boards need a thousand listening sockets.
void RaiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

EmulatorOptions::EmulatorOptions() : productCode(VCN_PRODUCT_CODE) {}

bool InitialNetwork(const EmulatorOptions& options, uint32_t address, NetworkSettings* settings)
{
    NetworkSettings net{address,
                        options.maskGiven ? options.mask
                                          : (IsLoopback(address) ? 0xFF000000u : 0xFFFFFF00u),
                        options.gateway};
    if (vcn_check_network(net.ip, net.mask, net.gateway) != 0)
        return false;
    *settings = net;
    return true;
}

EmulatorServer::EmulatorServer(const EmulatorOptions& opts)
    : options(opts), powerOn(Clock::now()), random(std::random_device{}())
{
    for (int i = 0; i < options.boards; ++i) {
        auto board = std::make_unique<Board>();
        board->listenAddress = options.listenAddress + static_cast<uint32_t>(i);
        board->state.productCode = options.productCode;
        board->state.writeException = options.writeException;
        // Without stored settings the listen address is the board's own
        // (0.0.0.0 and the like keep the loopback default).
        InitialNetwork(options, board->listenAddress, &board->state.network);
        boards.push_back(std::move(board));
    }
}

EmulatorServer::~EmulatorServer()
{
    DropClients(nullptr);
    for (auto& board : boards)
        StopListening(*board);
}

std::string EmulatorServer::Suffix(const Board& board) const
{
    if (boards.size() < 2)
        return {};
    for (size_t i = 0; i < boards.size(); ++i)
        if (boards[i].get() == &board)
            return " (board " + std::to_string(i) + ")";
    return {};
}

bool EmulatorServer::LoadState(Board& board, bool* refused)
{
    *refused = false;
    if (options.stateFile.empty())
        return false;
    bool loaded = false;
    StoredState stored;
    std::string problem;
    const StateLoad load = options.resetState
                               ? StateLoad::Missing
                               : LoadNetworkState(options.stateFile, &stored, &problem);
    if (options.resetState) {
        // Gone, so that the next start without the switch starts over too.
        if (unlink(options.stateFile.c_str()) != 0 && errno != ENOENT) {
            fprintf(stderr, "%s: state file %s cannot be removed (%s): not starting\n",
                    options.programName.c_str(), options.stateFile.c_str(), strerror(errno));
            *refused = true;
            return false;
        }
        Say("state file %s: starting over (--reset-state)", options.stateFile.c_str());
    }
    switch (load) {
    case StateLoad::Loaded:
        board.state.network = stored.network;
        board.state.lockOn = stored.lockOn;
        if (stored.hasMac && !options.macGiven) {
            board.state.mac = stored.mac;
            board.macKnown = true;
        }
        loaded = true;
        break;
    case StateLoad::Missing:
        break;
    case StateLoad::Corrupt:
        // A board keeps no unsafe default after corrupt memory (the lock
        // would be off): it does not start until told to start over.
        fprintf(stderr,
                "%s: state file %s cannot be used (%s): not starting; --reset-state starts "
                "over from the command line's settings\n",
                options.programName.c_str(), options.stateFile.c_str(), problem.c_str());
        *refused = true;
        return false;
    }
    const std::string path = options.stateFile;
    const BoardState* state = &board.state;
    const std::string name = options.programName;
    board.state.persistSettings = [path, state, name](const NetworkSettings& settings,
                                                      bool lockOn) {
        std::string why;
        if (SaveNetworkState(path, settings, state->mac, lockOn, &why))
            return true;
        fprintf(stderr, "%s: %s: %s\n", name.c_str(), path.c_str(), why.c_str());
        return false;
    };
    return loaded;
}

bool EmulatorServer::Listen(Board& board, uint32_t address, bool startUp)
{
    // The port stays the board's: the first one it had, or --listen's when it
    // never got one (a stored address elsewhere, then an assign back).
    const uint16_t port = board.boundPort != 0 ? board.boundPort : options.port;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "%s: socket: %s\n", options.programName.c_str(), strerror(errno));
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    where.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(fd, Backlog) != 0) {
        int error = errno;
        close(fd);
        if (error == EADDRNOTAVAIL) {
            AnnounceMac(board, port);
            Say("not listening: this host has no address %s, so the board is unreachable from "
                "here%s",
                Dotted(address).c_str(), Suffix(board).c_str());
            // A stored address elsewhere is a board that moved away; an
            // explicit listen address that is not ours is a mistake.
            return !startUp || address != board.listenAddress;
        }
        if (!startUp) {
            // The client was already told yes: say why the board is gone.
            Say("not listening: cannot listen on %s: %s%s", Endpoint(address, port).c_str(),
                strerror(error), Suffix(board).c_str());
            return false;
        }
        fprintf(stderr, "%s: cannot listen on %s: %s\n", options.programName.c_str(),
                Endpoint(address, port).c_str(), strerror(error));
        return false;
    }
    socklen_t length = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    board.boundPort = ntohs(where.sin_port);
    board.listener = fd;
    AnnounceMac(board, board.boundPort);
    Say("listening on %s", Endpoint(address, board.boundPort).c_str());
    return true;
}

// Once, before the board's first listening line: a port the system picked
// is part of the derived MAC, so that emulators side by side differ.
void EmulatorServer::AnnounceMac(Board& board, uint16_t port)
{
    if (board.macAnnounced)
        return;
    board.macAnnounced = true;
    if (options.macGiven)
        board.state.mac = options.mac;
    else if (!board.macKnown) // nothing stored
        board.state.mac = DerivedMac(board.listenAddress, port);
    board.macKnown = true;
    Say("mac %s%s", FormatMac(board.state.mac).c_str(), Suffix(board).c_str());
}

void EmulatorServer::StopListening(Board& board)
{
    if (board.listener >= 0)
        close(board.listener);
    board.listener = -1;
}

void EmulatorServer::Accept(Board& board)
{
    while (clients.size() < MaxClients) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(board.listener, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN, or a client that left before we got to it
        auto client = std::make_unique<Client>();
        client->board = &board;
        client->fd = fd;
        client->peer = Endpoint(ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
        // Tests count these lines to see that clients really disconnect.
        Say("connection opened from %s%s", client->peer.c_str(), Suffix(board).c_str());
        clients.push_back(std::move(client));
    }
}

void EmulatorServer::Receive(Client& client)
{
    uint8_t buffer[4096];
    ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        CloseClient(client);
        return;
    }
    if (client.closeWhenFlushed)
        return; // finishing its last replies; further requests are dropped
    size_t got = static_cast<size_t>(n);
    bool cut = false;
    if (options.closeAfterBytes > 0 && client.bytesIn + n >= options.closeAfterBytes) {
        got = static_cast<size_t>(options.closeAfterBytes - client.bytesIn);
        cut = true;
    }
    client.bytesIn += static_cast<long>(got);
    if (options.silent)
        return;
    client.input.insert(client.input.end(), buffer, buffer + got);
    Serve(client);
    if (cut) {
        // Whatever is left of a request is lost with the connection.
        client.input.clear();
        client.closeWhenFlushed = true;
    }
}

// The board's clock as the request handling sees it.
void EmulatorServer::Refresh(Board& board, Clock::time_point now)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - powerOn).count();
    board.state.uptimeSeconds = static_cast<uint32_t>(seconds);
    board.state.setupOpen = seconds < options.setupWindowSeconds;
}

void EmulatorServer::SettingsChanged(Board& board, Clock::time_point moveAt)
{
    const NetworkSettings& net = board.state.network;
    Say("network %s mask %s gateway %s%s", Dotted(net.ip).c_str(), Dotted(net.mask).c_str(),
        Dotted(net.gateway).c_str(), Suffix(board).c_str());
    // The reply goes out first; then the board restarts its network.
    board.rebindPending = true;
    board.rebindAt = moveAt;
}

void EmulatorServer::Move(Board& board)
{
    board.rebindPending = false;
    DropClients(&board);
    StopListening(board);
    Listen(board, board.state.network.ip, false);
    // A discovery socket on the board's own address (loopback, where there
    // is no "any") moves with it, or the board could not be found again.
    if (discoveryFollowsBoard && discovery.Address() != board.state.network.ip) {
        if (const int error = discovery.Open(board.state.network.ip, discovery.Port()); error != 0)
            Say("discovery not available: cannot bind %s: %s",
                Endpoint(board.state.network.ip, discovery.Port()).c_str(), strerror(error));
        else
            Say("discovery on %s", Endpoint(board.state.network.ip, discovery.Port()).c_str());
    }
}

void EmulatorServer::Serve(Client& client)
{
    Board& board = *client.board;
    while (!client.closed && !client.closeWhenFlushed) {
        long length = FrameLength(client.input.data(), client.input.size());
        if (length < 0) {
            CloseClient(client); // not Modbus/TCP: nothing sensible to answer
            return;
        }
        if (length == 0)
            return;
        const Clock::time_point now = Clock::now();
        Refresh(board, now);
        RequestResult result =
            HandleRequest(board.state, client.input.data(), static_cast<size_t>(length));
        client.input.erase(client.input.begin(), client.input.begin() + length);
        // Any request, even a refused one, shows that a client is there.
        board.lastRequest = now;
        board.watchdogArmed = true;
        int delay = options.slowMs;
        if (++requestsServed == options.delayRequest)
            delay += options.delayMs;
        if (!result.reply.empty()) {
            // Replies stay in request order, so a late one holds back the
            // ones behind it on the same connection, as on a real board.
            client.pending.emplace_back(now + std::chrono::milliseconds(delay),
                                        std::move(result.reply));
        }
        // Every write, also an unchanged one, so that watchers see each command.
        if (result.outputsWritten)
            Say("outputs 0x%02X%s", board.state.outputs, Suffix(board).c_str());
        if (result.watchdogWritten)
            Say("watchdog %u ms, safe outputs 0x%02X%s",
                static_cast<unsigned>(board.state.watchdogUnits) * VCN_WATCHDOG_UNIT_MS,
                board.state.safeByte, Suffix(board).c_str());
        if (result.lockWritten)
            Say("settings lock %s%s", board.state.lockOn ? "on" : "off", Suffix(board).c_str());
        // Counted from after the settings were stored, which may take long.
        if (result.networkChanged)
            SettingsChanged(board, Clock::now() + std::chrono::milliseconds(delay) + MoveDelay);
        if (options.closeAfterRequests > 0 && ++client.requests >= options.closeAfterRequests)
            client.closeWhenFlushed = true;
    }
}

void EmulatorServer::Send(Client& client)
{
    while (!client.output.empty()) {
        ssize_t n = send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            CloseClient(client);
            return;
        }
        client.output.erase(client.output.begin(), client.output.begin() + n);
    }
}

void EmulatorServer::CloseClient(Client& client)
{
    if (client.closed)
        return;
    close(client.fd);
    client.closed = true;
    Say("connection closed from %s%s", client.peer.c_str(), Suffix(*client.board).c_str());
}

void EmulatorServer::DropClients(const Board* board)
{
    for (auto& client : clients)
        if (board == nullptr || client->board == board)
            CloseClient(*client);
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](const std::unique_ptr<Client>& c) { return c->closed; }),
                  clients.end());
}

void EmulatorServer::CheckWatchdogs(Clock::time_point now)
{
    for (auto& board : boards) {
        BoardState& state = board->state;
        if (state.watchdogUnits == 0 || !board->watchdogArmed)
            continue;
        auto timeout = std::chrono::milliseconds(state.watchdogUnits * VCN_WATCHDOG_UNIT_MS);
        if (now - board->lastRequest < timeout)
            continue;
        // Once per quiet spell: the next trip needs a request first.
        board->watchdogArmed = false;
        TripWatchdog(state);
        Say("watchdog tripped: outputs 0x%02X%s", state.outputs, Suffix(*board).c_str());
    }
}

bool EmulatorServer::OpenDiscovery()
{
    const uint32_t address =
        options.discoveryGiven ? options.discoveryAddress : options.listenAddress;
    if (const int error = discovery.Open(address, options.discoveryPort); error != 0) {
        // The boards still work over Modbus; only finding them does not.
        Say("discovery not available: cannot bind %s: %s",
            Endpoint(address, options.discoveryPort).c_str(), strerror(error));
        return false;
    }
    Say("discovery on %s", Endpoint(address, discovery.Port()).c_str());
    discoveryFollowsBoard =
        boards.size() == 1 && address != 0 && address == boards[0]->state.network.ip;
    return true;
}

void EmulatorServer::ReceiveDatagram()
{
    DiscoverySocket::Datagram datagram;
    const DelaySource delay = [this](uint32_t bound) {
        return std::uniform_int_distribution<uint32_t>(0, bound)(random);
    };
    for (int budget = 64; budget > 0 && discovery.Receive(&datagram); --budget) {
        const Clock::time_point now = Clock::now();
        const int64_t nowMs = Milliseconds(now);
        const uint32_t requester = datagram.addresses.requesterIp;
        const int way = datagram.interfaceIndex;
        for (size_t i = 0; i < boards.size(); ++i) {
            Board& board = *boards[i];
            Refresh(board, now);
            const uint32_t source = board.state.network.ip; // before an assign moves it
            DiscoveryResult result =
                HandleDatagram(board.state, board.memory, datagram.data, datagram.size,
                               datagram.addresses, nowMs, delay);
            if (result.reply.empty())
                continue;
            if (result.delayMs > 0) {
                // Served by the loop when due; a full queue drops the reply.
                replies.Push(
                    {nowMs + result.delayMs, i, std::move(result), way, source, requester});
            } else if (result.networkChanged) {
                // An assign leaves no Modbus reply to wait for: the board moves
                // in this turn of the loop and answers from its new place, so
                // the requester finds it there at once. Moving here would close
                // sockets that this turn still walks.
                SettingsChanged(board, Clock::time_point{});
                board.answerAfterMove = HeldAnswer{std::move(result), way, source, requester};
            } else {
                SendReply(board, result, way, source, requester);
            }
        }
    }
}

void EmulatorServer::SendReply(const Board& board, const DiscoveryResult& result,
                               int interfaceIndex, uint32_t source, uint32_t requester)
{
    uint32_t to = result.replyIp;
    // Loopback has no segment to broadcast on, and this host's own
    // interfaces never get a broadcast from us: answer the requester.
    if (to == LimitedBroadcast &&
        (discovery.OnLoopback() || DiscoverySocket::IsLoopbackInterface(interfaceIndex))) {
        if (!IsLoopback(requester))
            return;
        to = requester;
    }
    const int error = discovery.Send(result.reply, to, result.replyPort, interfaceIndex, source);
    if (error == 0)
        return;
    const Clock::time_point now = Clock::now();
    if (error == lastSendError && now - lastSendErrorAt < std::chrono::seconds(1))
        return;
    lastSendError = error;
    lastSendErrorAt = now;
    fprintf(stderr, "%s: discovery reply to %s%s: %s\n", options.programName.c_str(),
            Endpoint(to, result.replyPort).c_str(), Suffix(board).c_str(), strerror(error));
}

int64_t EmulatorServer::Milliseconds(Clock::time_point now) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - powerOn).count();
}

void EmulatorServer::SendDueReplies(Clock::time_point now)
{
    if (replies.Empty())
        return;
    for (const ReplyQueue::Pending& due : replies.TakeDue(Milliseconds(now)))
        SendReply(*boards[due.board], due.result, due.interfaceIndex, due.source, due.requester);
}

// Once, for every board (they share the power-on time), so that tests and
// people can wait for the moment the guards take over.
void EmulatorServer::SayWindowClosed(Clock::time_point now)
{
    if (windowClosedSaid || now - powerOn < std::chrono::seconds(options.setupWindowSeconds))
        return;
    windowClosedSaid = true;
    Say("setup window closed");
}

int EmulatorServer::PollTimeoutMs(Clock::time_point now) const
{
    Clock::time_point next = Clock::time_point::max();
    for (const auto& board : boards) {
        if (board->rebindPending)
            next = std::min(next, board->rebindAt);
        if (board->state.watchdogUnits != 0 && board->watchdogArmed)
            next = std::min(next, board->lastRequest +
                                      std::chrono::milliseconds(board->state.watchdogUnits *
                                                                VCN_WATCHDOG_UNIT_MS));
    }
    for (const auto& client : clients)
        if (!client->pending.empty())
            next = std::min(next, client->pending.front().first);
    if (!replies.Empty())
        next = std::min(next, powerOn + std::chrono::milliseconds(replies.NextDueMs()));
    if (!windowClosedSaid)
        next = std::min(next, powerOn + std::chrono::seconds(options.setupWindowSeconds));
    if (next == Clock::time_point::max())
        return -1;
    if (next <= now)
        return 0;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<long long>(wait, 60000));
}

int EmulatorServer::Run()
{
    // Stop signals only arrive inside ppoll, so no wake-up is ever lost.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {
    };
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();

    for (auto& board : boards) {
        // Stored settings say where the board is, as after a power cycle.
        bool refused = false;
        bool stored = LoadState(*board, &refused);
        if (refused)
            return 2;
        if (options.lockGiven)
            board->state.lockOn = options.lockOn;
        if (!Listen(*board, stored ? board->state.network.ip : board->listenAddress, true))
            return 1;
        // The others share the first one's port, also one the system picked.
        if (options.port == 0)
            options.port = board->boundPort;
    }
    for (auto& board : boards)
        if (board->state.lockOn)
            Say("settings lock on%s", Suffix(*board).c_str());
    OpenDiscovery();

    std::vector<pollfd> fds;
    std::vector<Board*> polledBoards;
    while (!stopRequested) {
        Clock::time_point now = Clock::now();
        CheckWatchdogs(now);
        SayWindowClosed(now);
        SendDueReplies(now);
        for (auto& client : clients) {
            while (!client->pending.empty() && client->pending.front().first <= now) {
                auto& bytes = client->pending.front().second;
                client->output.insert(client->output.end(), bytes.begin(), bytes.end());
                client->pending.pop_front();
            }
            if (!client->output.empty())
                Send(*client);
            if (client->closeWhenFlushed && client->output.empty() && client->pending.empty())
                CloseClient(*client);
        }
        // After the replies that are due: the one that confirmed the
        // settings leaves before the board drops its connections.
        for (auto& board : boards) {
            if (board->rebindPending && now >= board->rebindAt) {
                Move(*board);
                if (board->answerAfterMove && !board->answerAfterMove->result.reply.empty()) {
                    const HeldAnswer& held = *board->answerAfterMove;
                    SendReply(*board, held.result, held.interfaceIndex, held.source,
                              held.requester);
                }
                board->answerAfterMove.reset();
            }
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [](const std::unique_ptr<Client>& c) { return c->closed; }),
                      clients.end());

        fds.clear();
        polledBoards.clear();
        if (discovery.IsOpen())
            fds.push_back({discovery.Fd(), POLLIN, 0});
        if (clients.size() < MaxClients) {
            for (auto& board : boards) {
                if (board->listener >= 0) {
                    fds.push_back({board->listener, POLLIN, 0});
                    polledBoards.push_back(board.get());
                }
            }
        }
        const size_t firstClient = fds.size();
        for (const auto& client : clients) {
            short events = client->output.empty() ? 0 : POLLOUT;
            if (!client->closeWhenFlushed)
                events |= POLLIN;
            fds.push_back({client->fd, events, 0});
        }
        int timeout = PollTimeoutMs(now);
        timespec wait{timeout / 1000, (timeout % 1000) * 1000000L};
        int ready = ppoll(fds.data(), fds.size(), timeout < 0 ? nullptr : &wait, &waitMask);
        if (ready <= 0)
            continue; // time-out, or a signal: the loop condition decides
        size_t index = 0;
        if (discovery.IsOpen() && (fds[index++].revents & POLLIN))
            ReceiveDatagram();
        // Clients first: accepting appends to the list the fds describe.
        const size_t count = fds.size() - firstClient;
        for (size_t i = 0; i < count; ++i) {
            Client& client = *clients[i];
            short revents = fds[firstClient + i].revents;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                Receive(client);
            if (!client.closed && (revents & POLLOUT))
                Send(client);
        }
        for (size_t i = 0; i < polledBoards.size(); ++i)
            if (fds[index + i].revents & POLLIN)
                Accept(*polledBoards[i]);
    }
    DropClients(nullptr);
    Say("stopped");
    return 0;
}
