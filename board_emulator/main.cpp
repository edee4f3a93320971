// board-emulator: one digital-output board on Modbus/TCP, for tests and for
// trying the programs without hardware.
#include "emulator_server.h"
#include "net_parse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// The program's name as it was started (installed as kvq-emulator).
std::string ProgramName = "board-emulator";

// After "usage: NAME".
const char Usage[] =
    " [--listen HOST:PORT] [--state FILE] [options] [fault switches]\n"
    "  --listen HOST:PORT     dotted IPv4 address and port (default 127.0.0.1:1502;\n"
    "                         port 0 picks a free one)\n"
    "  --boards N             serve N boards (1..1024) on the listen address + 0..N-1\n"
    "  --mask MASK            subnet mask (default 255.0.0.0 on 127/8, else 255.255.255.0)\n"
    "  --gateway GW           gateway (default 0.0.0.0: none)\n"
    "  --discovery HOST:PORT  discovery socket (default the listen host, port 7720)\n"
    "  --setup-window SECONDS assigns by MAC are taken this long after start\n"
    "                         (default 600, 0: never)\n"
    "  --lock on|off          the settings lock at start (default: stored, else off)\n"
    "  --state FILE           keep the network settings, MAC and lock in FILE (one board);\n"
    "                         one that cannot be read stops the start (exit 2)\n"
    "  --reset-state          start over: remove the --state FILE, take the command line's\n"
    "                         settings\n"
    "  --mac XX:XX:XX:XX:XX:XX the board's MAC (default 02:PP:A:B:C:D from the\n"
    "                         listen address A.B.C.D and port)\n"
    "fault switches, for tests:\n"
    "  --slow-ms N            delay every reply by N ms\n"
    "  --delay-reply N:MS     answer the N-th request (from 1, all clients) MS ms late\n"
    "  --exception CODE       answer every write with Modbus exception CODE\n"
    "  --close-after N        close a connection after its N-th reply\n"
    "  --close-after-bytes N  close a connection once it sent N bytes\n"
    "  --product CODE         report product code CODE instead of 0x7720\n"
    "  --silent               accept connections, never answer\n";

// Base 0 lets strtol pick the notation: "0x10" gives 16 and "010" gives 8. Null, empty, malformed
// or out-of-range text returns false and leaves *value untouched, so the caller's number keeps
// what it held before the call.
bool ParseNumber(const char* text, long low, long high, long* value)
{
    if (text == nullptr || *text == '\0')
        return false;
    // strtol reports overflow through errno and does not clear it on success, so an error left by
    // an earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    long parsed = strtol(text, &end, 0);
    // Without any digits end stays at the start of the text, so "abc" fails on *end just as the
    // trailing x of "12x" does.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

// Ports and counts: plain decimal, no sign, no leading zero, so that "024502"
// is not read as octal nor "0x5FB4" as hex.
bool ParseDecimal(const char* text, long low, long high, long* value)
{
    // Ten digits are enough for 1000000000, the largest bound used here. A lone "0" passes because
    // its second character is the terminator, while "007" is refused.
    if (text == nullptr || *text == '\0' || strlen(text) > 10 ||
        (text[0] == '0' && text[1] != '\0'))
        return false;
    // strtol itself would skip leading spaces and take a sign, so the characters are checked
    // before it sees them.
    for (const char* c = text; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return ParseNumber(text, low, high, value);
}

// HOST:PORT with a dotted IPv4 host and a decimal port. 0.0.0.0 ("any") is
// a bind address; the rest of 0.0.0.0/8 is no one's address.
bool ParseEndpoint(const char* text, uint32_t* address, uint16_t* port)
{
    const char* colon = text == nullptr ? nullptr : strrchr(text, ':');
    if (colon == nullptr || colon - text > 15)
        return false;
    std::string host(text, static_cast<size_t>(colon - text));
    long number;
    // The address may already be written when the port turns out bad, so callers must not use
    // either output after false. main ends in that case.
    if (vcn_parse_ipv4(host.c_str(), address) != 0 || !ParseDecimal(colon + 1, 0, 65535, &number))
        return false;
    if (*address != 0 && (*address >> 24) == 0)
        return false;
    *port = static_cast<uint16_t>(number);
    return true;
}

bool ParseAddress(const char* text, uint32_t* address)
{
    return text != nullptr && vcn_parse_ipv4(text, address) == 0;
}

// Takes "N:MS": "3:500" makes delayRequest 3 and delayMs 500. Both halves are parsed into locals
// first, so a bad second half leaves the options as they were. N starts at 1 because a
// delayRequest of 0 is the default, with no request chosen.
bool ParseDelay(const char* text, EmulatorOptions* options)
{
    const char* colon = text == nullptr ? nullptr : strchr(text, ':');
    if (colon == nullptr)
        return false;
    std::string request(text, static_cast<size_t>(colon - text));
    long number, ms;
    if (!ParseDecimal(request.c_str(), 1, 1000000000, &number) ||
        !ParseDecimal(colon + 1, 0, 60000, &ms))
        return false;
    options->delayRequest = number;
    options->delayMs = static_cast<int>(ms);
    return true;
}

void PrintUsage(FILE* to)
{
    fprintf(to, "usage: %s%s", ProgramName.c_str(), Usage);
}

// Returns false every time, so that a check can print its reason and fail in a single return
// statement.
bool Refuse(const char* why)
{
    fprintf(stderr, "%s: %s\n", ProgramName.c_str(), why);
    PrintUsage(stderr);
    return false;
}

// What single switches cannot check on their own.
bool CheckCombination(const EmulatorOptions& options)
{
    if (options.resetState && options.stateFile.empty())
        return Refuse("--reset-state starts a --state FILE over: give --state FILE");
    if (options.boards > 1 && !options.stateFile.empty())
        return Refuse("--state keeps one board's settings: not with --boards");
    const uint32_t first = options.listenAddress;
    if (first == 0 && options.boards > 1)
        return Refuse("--boards needs a board address to count from, not 0.0.0.0");
    if (first > UINT32_MAX - static_cast<uint32_t>(options.boards - 1))
        return Refuse("--boards runs past the last address");
    if (options.maskGiven || options.gateway != 0) {
        // Each board has its own address, so a mask or gateway that suits the first may not suit a
        // later one. The settings filled in are thrown away; just the verdict matters.
        for (int i = 0; i < options.boards; ++i) {
            NetworkSettings settings;
            if (!InitialNetwork(options, first + static_cast<uint32_t>(i), &settings))
                return Refuse("--mask or --gateway does not fit the listen address");
        }
    }
    return true;
}

} // namespace

// Turns the arguments into EmulatorOptions, then hands over to the server. Bad arguments end with
// status 2 before any server object exists; otherwise the status is what Run returns. When a
// switch is repeated, the later value replaces the earlier one.
int main(int argc, char** argv)
{
    // A caller of exec may pass no argv[0] or an empty one; the built-in name then stays.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        ProgramName = argv[0];
        // Keeps what follows the last slash. Without a slash rfind gives npos, and npos + 1 wraps
        // to 0, so the whole name is kept.
        ProgramName = ProgramName.substr(ProgramName.rfind('/') + 1);
    }
    EmulatorOptions options;
    options.programName = ProgramName;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Looks ahead without consuming: i moves on at the end of the loop body, once the value
        // has been accepted. It is null after the last argument, and the number, address and
        // endpoint parsers turn that into a refusal.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        bool ok = true;
        // Help wins over whatever follows it, but a bad argument standing before it has already
        // ended the program.
        if (name == "--help" || name == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (name == "--silent") {
            options.silent = true;
            // Switches without a value skip the ++i at the end of the loop, which would otherwise
            // swallow the next switch.
            continue;
        } else if (name == "--reset-state") {
            options.resetState = true;
            continue;
        } else if (name == "--listen") {
            ok = ParseEndpoint(value, &options.listenAddress, &options.port);
        } else if (name == "--discovery") {
            ok = ParseEndpoint(value, &options.discoveryAddress, &options.discoveryPort);
            options.discoveryGiven = ok;
        } else if (name == "--setup-window") {
            ok = ParseDecimal(value, 0, 1000000000, &number);
            options.setupWindowSeconds = static_cast<int>(number);
        } else if (name == "--boards") {
            ok = ParseDecimal(value, 1, 1024, &number);
            options.boards = static_cast<int>(number);
        } else if (name == "--mask") {
            ok = ParseAddress(value, &options.mask);
            options.maskGiven = ok;
        } else if (name == "--gateway") {
            ok = ParseAddress(value, &options.gateway);
        } else if (name == "--lock") {
            // A missing value becomes the empty string, which is neither on nor off and so is
            // refused below.
            const std::string lock = value == nullptr ? "" : value;
            ok = lock == "on" || lock == "off";
            options.lockGiven = ok;
            options.lockOn = lock == "on";
        } else if (name == "--state") {
            ok = value != nullptr && *value != '\0';
            if (ok)
                options.stateFile = value;
        } else if (name == "--slow-ms") {
            // The fault switches from here on mostly use ParseNumber, so hex is welcome, as in
            // "--product 0x7720". The counts of the two close switches start at 1 because 0 means
            // never.
            ok = ParseNumber(value, 0, 60000, &number);
            options.slowMs = static_cast<int>(number);
        } else if (name == "--delay-reply") {
            ok = ParseDelay(value, &options);
        } else if (name == "--mac") {
            ok = ParseMac(value, &options.mac);
            options.macGiven = ok;
        } else if (name == "--exception") {
            ok = ParseNumber(value, 1, 255, &number);
            options.writeException = static_cast<uint8_t>(number);
        } else if (name == "--close-after") {
            ok = ParseNumber(value, 1, 1000000000, &number);
            options.closeAfterRequests = number;
        } else if (name == "--close-after-bytes") {
            ok = ParseNumber(value, 1, 1000000000, &number);
            options.closeAfterBytes = number;
        } else if (name == "--product") {
            ok = ParseNumber(value, 0, 65535, &number);
            options.productCode = static_cast<uint16_t>(number);
        } else {
            fprintf(stderr, "%s: unknown argument %s\n", ProgramName.c_str(), name.c_str());
            PrintUsage(stderr);
            return 2;
        }
        // Reached by switches that take a value. Options may hold a half-parsed value at this
        // point, which is harmless as the program ends here.
        if (!ok) {
            fprintf(stderr, "%s: bad value for %s\n", ProgramName.c_str(), name.c_str());
            PrintUsage(stderr);
            return 2;
        }
        // Steps over the value just used, so that the loop does not read it as a switch.
        ++i;
    }
    // Waits until the loop is over because switches may come in any order: --reset-state can stand
    // before its --state.
    if (!CheckCombination(options))
        return 2;
    EmulatorServer server(options);
    return server.Run();
}
