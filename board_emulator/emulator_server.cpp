#include "emulator_server.h"

#include "board_registers.h"
#include "net_parse.h"
#include "state_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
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

} // namespace

EmulatorOptions::EmulatorOptions() : productCode(VCN_PRODUCT_CODE) {}

EmulatorServer::EmulatorServer(const EmulatorOptions& opts) : options(opts)
{
    board.productCode = options.productCode;
    board.writeException = options.writeException;
    // Without stored settings a loopback listen address is the board's own.
    uint32_t host = options.listenAddress;
    if ((host >> 24) == 127 && vcn_check_network(host, 0xFF000000u, 0) == 0)
        board.network.ip = host;
}

EmulatorServer::~EmulatorServer()
{
    DropAllClients();
    StopListening();
}

bool EmulatorServer::LoadState()
{
    if (options.stateFile.empty())
        return false;
    bool loaded = false;
    NetworkSettings stored{};
    std::string problem;
    switch (LoadNetworkState(options.stateFile, &stored, &problem)) {
    case StateLoad::Loaded:
        board.network = stored;
        loaded = true;
        break;
    case StateLoad::Missing:
        break;
    case StateLoad::Corrupt:
        // The board then keeps the settings it would have without the file.
        fprintf(stderr,
                "board-emulator: state file %s is corrupt (%s); keeping the --listen address %s\n",
                options.stateFile.c_str(), problem.c_str(), Dotted(board.network.ip).c_str());
        break;
    }
    const std::string path = options.stateFile;
    board.persistNetwork = [path](const NetworkSettings& settings) {
        std::string why;
        if (SaveNetworkState(path, settings, &why))
            return true;
        fprintf(stderr, "board-emulator: %s: %s\n", path.c_str(), why.c_str());
        return false;
    };
    return loaded;
}

bool EmulatorServer::Listen(uint32_t address, bool startUp)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "board-emulator: socket: %s\n", strerror(errno));
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    where.sin_port = htons(startUp ? options.port : boundPort);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        int error = errno;
        close(fd);
        if (error == EADDRNOTAVAIL) {
            AnnounceMac(options.port);
            Say("not listening: this host has no address %s, so the board is unreachable from "
                "here",
                Dotted(address).c_str());
            // A stored address elsewhere is a board that moved away; an
            // explicit listen address that is not ours is a mistake.
            return !startUp || address != options.listenAddress;
        }
        if (!startUp) {
            // The client was already told yes: say why the board is gone.
            Say("not listening: cannot listen on %s:%u: %s", Dotted(address).c_str(),
                static_cast<unsigned>(ntohs(where.sin_port)), strerror(error));
            return false;
        }
        fprintf(stderr, "board-emulator: cannot listen on %s:%u: %s\n", Dotted(address).c_str(),
                static_cast<unsigned>(ntohs(where.sin_port)), strerror(error));
        return false;
    }
    if (listen(fd, Backlog) != 0) {
        if (startUp)
            fprintf(stderr, "board-emulator: listen: %s\n", strerror(errno));
        else
            Say("not listening: cannot listen on %s:%u: %s", Dotted(address).c_str(),
                static_cast<unsigned>(ntohs(where.sin_port)), strerror(errno));
        close(fd);
        return false;
    }
    socklen_t length = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    boundPort = ntohs(where.sin_port);
    listener = fd;
    AnnounceMac(boundPort);
    Say("listening on %s:%u", Dotted(address).c_str(), static_cast<unsigned>(boundPort));
    return true;
}

// Once, before the first listening line: a port the system picked is part
// of the derived MAC, so that emulators side by side differ.
void EmulatorServer::AnnounceMac(uint16_t port)
{
    if (macKnown)
        return;
    macKnown = true;
    board.mac = options.macGiven ? options.mac : DerivedMac(options.listenAddress, port);
    Say("mac %s", FormatMac(board.mac).c_str());
}

void EmulatorServer::StopListening()
{
    if (listener >= 0)
        close(listener);
    listener = -1;
}

void EmulatorServer::Accept()
{
    while (clients.size() < MaxClients) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN, or a client that left before we got to it
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->peer = Dotted(ntohl(peer.sin_addr.s_addr)) + ":" +
                       std::to_string(static_cast<unsigned>(ntohs(peer.sin_port)));
        // Tests count these lines to see that clients really disconnect.
        Say("connection opened from %s", client->peer.c_str());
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

void EmulatorServer::Serve(Client& client)
{
    while (!client.closed && !client.closeWhenFlushed) {
        long length = FrameLength(client.input.data(), client.input.size());
        if (length < 0) {
            CloseClient(client); // not Modbus/TCP: nothing sensible to answer
            return;
        }
        if (length == 0)
            return;
        RequestResult result =
            HandleRequest(board, client.input.data(), static_cast<size_t>(length));
        client.input.erase(client.input.begin(), client.input.begin() + length);
        int delay = options.slowMs;
        if (++requestsServed == options.delayRequest)
            delay += options.delayMs;
        if (!result.reply.empty()) {
            // Replies stay in request order, so a late one holds back the
            // ones behind it on the same connection, as on a real board.
            client.pending.emplace_back(Clock::now() + std::chrono::milliseconds(delay),
                                        std::move(result.reply));
        }
        // Every write, also an unchanged one, so that watchers see each command.
        if (result.outputsWritten)
            Say("outputs 0x%02X", board.outputs);
        if (result.networkChanged) {
            Say("network %s mask %s gateway %s", Dotted(board.network.ip).c_str(),
                Dotted(board.network.mask).c_str(), Dotted(board.network.gateway).c_str());
            // The reply goes out first; then the board restarts its network.
            rebindPending = true;
            rebindAt = Clock::now() + std::chrono::milliseconds(delay) + MoveDelay;
        }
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
    Say("connection closed from %s", client.peer.c_str());
}

void EmulatorServer::DropAllClients()
{
    for (auto& client : clients)
        CloseClient(*client);
    clients.clear();
}

int EmulatorServer::PollTimeoutMs(Clock::time_point now) const
{
    Clock::time_point next = Clock::time_point::max();
    if (rebindPending)
        next = rebindAt;
    for (const auto& client : clients)
        if (!client->pending.empty())
            next = std::min(next, client->pending.front().first);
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

    // Stored settings say where the board is, as after a power cycle.
    bool stored = LoadState();
    if (!Listen(stored ? board.network.ip : options.listenAddress, true))
        return 1;

    std::vector<pollfd> fds;
    while (!stopRequested) {
        Clock::time_point now = Clock::now();
        if (rebindPending && now >= rebindAt) {
            rebindPending = false;
            DropAllClients();
            StopListening();
            Listen(board.network.ip, false);
        }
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
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [](const std::unique_ptr<Client>& c) { return c->closed; }),
                      clients.end());

        fds.clear();
        bool pollListener = listener >= 0 && clients.size() < MaxClients;
        if (pollListener)
            fds.push_back({listener, POLLIN, 0});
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
        if (pollListener && (fds[index++].revents & POLLIN))
            Accept();
        size_t count = fds.size() - index;
        for (size_t i = 0; i < count; ++i) {
            Client& client = *clients[i];
            short revents = fds[index + i].revents;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                Receive(client);
            if (!client.closed && (revents & POLLOUT))
                Send(client);
        }
    }
    DropAllClients();
    Say("stopped");
    return 0;
}
