// Network settings texts as VCN_ChangeNetworking receives them, and the
// numeric check that both the library and the emulator apply. The fuzzer
// checks properties that hold whatever the rules are in detail (results,
// untouched outputs, round trips, symmetries) and a few literal examples;
// it does not restate the rules.
#include "net_parse.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void Check(bool condition)
{
    if (!condition)
        abort();
}

uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Example {
    uint32_t ip, mask, gateway;
    int result;
};

// Written out by hand: 192.168.1.174/16 via 192.168.1.1, and its faults.
const Example Examples[] = {
    {0xC0A801AEu, 0xFFFF0000u, 0xC0A80101u, 0},
    {0xC0A801AEu, 0xFFFF0000u, 0x00000000u, 0},      // no gateway
    {0xC0A801AEu, 0xFF00FF00u, 0x00000000u, EINVAL}, // mask with a hole
    {0xC0A80000u, 0xFFFF0000u, 0x00000000u, EINVAL}, // network address
    {0xC0A8FFFFu, 0xFFFF0000u, 0x00000000u, EINVAL}, // broadcast address
    {0xC0A801AEu, 0xFFFF0000u, 0xC0A901AEu, EINVAL}, // gateway outside
    {0xC0A801AEu, 0xFFFF0000u, 0xC0A801AEu, EINVAL}, // gateway is the board
    {0xE0000001u, 0xFF000000u, 0x00000000u, EINVAL}, // multicast
    {0x00000000u, 0xFF000000u, 0x00000000u, EINVAL}, // 0.0.0.0
    {0xC0A801AEu, 0xFFFFFFFEu, 0x00000000u, EINVAL}, // /31
};

void CheckExamples()
{
    for (const Example& example : Examples)
        Check(vcn_check_network(example.ip, example.mask, example.gateway) == example.result);
    uint32_t out[3] = {0, 0, 0};
    Check(vcn_parse_network("192.168.1.174", "255.255.0.0", "192.168.1.1", &out[0], &out[1],
                            &out[2]) == 0);
    Check(out[0] == 0xC0A801AEu && out[1] == 0xFFFF0000u && out[2] == 0xC0A80101u);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool examplesChecked = (CheckExamples(), true);
    (void)examplesChecked;

    // The first twelve bytes as numbers.
    if (size >= 12) {
        uint32_t ip = Word(data), mask = Word(data + 4), gateway = Word(data + 8);
        int result = vcn_check_network(ip, mask, gateway);
        Check(result == 0 || result == EINVAL);
        if (result == 0) {
            // Settings that pass with a gateway pass without one too.
            Check(vcn_check_network(ip, mask, 0) == 0);
            // Board and gateway are both hosts of one subnet: swapped, they
            // still pass (when the gateway is below the multicast range and
            // so could be a board itself).
            if (gateway != 0 && gateway < 0xE0000000u)
                Check(vcn_check_network(gateway, mask, ip) == 0);
            // A board is never its own gateway, whatever the rules say else.
            Check(vcn_check_network(ip, mask, ip) == EINVAL);
            // Texts made from accepted numbers are accepted as the same numbers.
            char texts[3][16];
            Check(vcn_format_ipv4(ip, texts[0], 16) == 0);
            Check(vcn_format_ipv4(mask, texts[1], 16) == 0);
            Check(vcn_format_ipv4(gateway, texts[2], 16) == 0);
            uint32_t parsed[3] = {1, 1, 1};
            Check(vcn_parse_network(texts[0], texts[1], texts[2], &parsed[0], &parsed[1],
                                    &parsed[2]) == 0);
            Check(parsed[0] == ip && parsed[1] == mask && parsed[2] == gateway);
        }
    }

    // The whole input as three texts separated by newlines.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t first = text.find('\n');
    size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos)
        return 0;
    std::string ip = text.substr(0, first);
    std::string mask = text.substr(first + 1, second - first - 1);
    std::string gateway = text.substr(second + 1);
    uint32_t out[3] = {0x11111111u, 0x22222222u, 0x33333333u};
    int result =
        vcn_parse_network(ip.c_str(), mask.c_str(), gateway.c_str(), &out[0], &out[1], &out[2]);
    Check(result == 0 || result == EINVAL);
    if (result == 0) {
        // The texts (as far as the C caller's terminator) and the numbers
        // agree both ways.
        Check(vcn_check_network(out[0], out[1], out[2]) == 0);
        char formatted[16];
        Check(vcn_format_ipv4(out[0], formatted, sizeof formatted) == 0 &&
              strcmp(ip.c_str(), formatted) == 0);
        Check(vcn_format_ipv4(out[1], formatted, sizeof formatted) == 0 &&
              strcmp(mask.c_str(), formatted) == 0);
        Check(vcn_format_ipv4(out[2], formatted, sizeof formatted) == 0 &&
              strcmp(gateway.c_str(), formatted) == 0);
    } else { // outputs untouched on refusal
        Check(out[0] == 0x11111111u && out[1] == 0x22222222u && out[2] == 0x33333333u);
    }
    return 0;
}
