// Address texts as VCN_Connect receives them: any bytes, any length.
#include "net_parse.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

void Check(bool condition)
{
    if (!condition)
        abort();
}

struct Example {
    const char* text;
    int result;
    const char* host;
    uint16_t port;
};

// Written out by hand, so that a parser that accepts or splits wrongly in
// the same way everywhere still fails here.
const Example Examples[] = {
    {"127.0.0.1:1502", 0, "127.0.0.1", 1502},
    {"192.168.1.174", 0, "192.168.1.174", 502},
    {"board-7.lab:65535", 0, "board-7.lab", 65535},
    {"127.0.0.1:0", EINVAL, nullptr, 0},
    {"127.0.0.1:65536", EINVAL, nullptr, 0},
    {"0x7f.0.0.1", EINVAL, nullptr, 0},
    {"127.1", EINVAL, nullptr, 0},
    {"0.0.0.0", EINVAL, nullptr, 0},
    {"", EINVAL, nullptr, 0},
};

void CheckExamples()
{
    for (const Example& example : Examples) {
        char host[VCN_MAX_HOST_TEXT + 1] = {};
        uint16_t port = 0;
        Check(vcn_parse_address(example.text, host, sizeof host, &port) == example.result);
        if (example.result == 0)
            Check(strcmp(host, example.host) == 0 && port == example.port);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool examplesChecked = (CheckExamples(), true);
    (void)examplesChecked;

    // Texts past the limit are handed over without a terminator: the parser
    // promises to read no further than the limit, and ASan holds it to that.
    const size_t limit = VCN_MAX_ADDRESS_TEXT + 1;
    const bool tooLong = size >= limit;
    std::vector<char> text(tooLong ? limit : size + 1, '\0');
    memcpy(text.data(), data, tooLong ? limit : size);

    char host[VCN_MAX_HOST_TEXT + 1];
    uint16_t port = 0;
    int result = vcn_parse_address(text.data(), host, sizeof host, &port);
    Check(result == 0 || result == EINVAL);
    if (tooLong) {
        // Longer than the limit without a terminator inside it: always refused.
        if (memchr(text.data(), '\0', limit) == nullptr)
            Check(result == EINVAL);
        return 0;
    }
    if (result == 0) {
        size_t hostLength = strnlen(host, sizeof host);
        Check(hostLength > 0 && hostLength < sizeof host);
        Check(port != 0);
        Check(memchr(host, ':', hostLength) == nullptr);
        // The host is a prefix of the text, and the result fits any buffer
        // just large enough for it, and no smaller one.
        Check(strncmp(text.data(), host, hostLength) == 0);
        char exact[VCN_MAX_HOST_TEXT + 1];
        uint16_t again = 0;
        Check(vcn_parse_address(text.data(), exact, hostLength + 1, &again) == 0 && again == port);
        Check(vcn_parse_address(text.data(), exact, hostLength, &again) == EINVAL);
        // A dotted host survives the round trip through the formatter.
        uint32_t address;
        if (vcn_parse_ipv4(host, &address) == 0) {
            char formatted[16];
            Check(vcn_format_ipv4(address, formatted, sizeof formatted) == 0);
            Check(strcmp(formatted, host) == 0);
        }
    }

    // The dotted parser reads at most 16 bytes: give it exactly those.
    char dotted[16];
    size_t dottedSize = size < sizeof dotted ? size : sizeof dotted;
    memset(dotted, 0, sizeof dotted);
    memcpy(dotted, data, dottedSize);
    uint32_t address = 0;
    if (vcn_parse_ipv4(dotted, &address) == 0) {
        char formatted[16];
        Check(vcn_format_ipv4(address, formatted, sizeof formatted) == 0);
        Check(strncmp(formatted, dotted, sizeof dotted) == 0);
    }

    // Discovery targets: the parser reads at most 22 bytes, so it gets them
    // in a buffer of exactly that size, unterminated when the input is longer.
    std::vector<char> target(22, '\0');
    memcpy(target.data(), data, size < 22 ? size : 22);
    uint32_t targetAddress = 0x5A5A5A5Au;
    uint16_t targetPort = 0x5A5A;
    int targetResult = vcn_parse_target(target.data(), &targetAddress, &targetPort);
    Check(targetResult == 0 || targetResult == EINVAL);
    if (targetResult == 0) {
        Check(targetPort != 0);
        Check(targetAddress != 0);
        // The address part is a dotted text that the formatter writes back
        // unchanged, followed by nothing or a port.
        char formatted[16];
        Check(vcn_format_ipv4(targetAddress, formatted, sizeof formatted) == 0);
        size_t length = strlen(formatted);
        Check(strncmp(target.data(), formatted, length) == 0);
        Check(target[length] == '\0' || target[length] == ':');
    } else {
        Check(targetAddress == 0x5A5A5A5Au && targetPort == 0x5A5A);
    }
    return 0;
}
