// Network settings texts as VCN_ChangeNetworking receives them, and the
// numeric check that both the library and the emulator apply.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first twelve bytes as numbers.
    if (size >= 12) {
        uint32_t ip = Word(data), mask = Word(data + 4), gateway = Word(data + 8);
        int result = vcn_check_network(ip, mask, gateway);
        Check(result == 0 || result == EINVAL);
        if (result == 0) {
            uint32_t host = ip & ~mask;
            Check(mask != 0 && (~mask & (~mask + 1)) == 0); // contiguous
            Check(host != 0 && host != ~mask);
            Check(ip < 0xE0000000u);
            Check(gateway == 0 || ((gateway & mask) == (ip & mask) && gateway != ip));
            // Texts made from accepted numbers are accepted as the same numbers.
            char texts[3][16];
            vcn_format_ipv4(ip, texts[0], 16);
            vcn_format_ipv4(mask, texts[1], 16);
            vcn_format_ipv4(gateway, texts[2], 16);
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
    int result = vcn_parse_network(ip.c_str(), mask.c_str(), gateway.c_str(), &out[0], &out[1],
                                   &out[2]);
    Check(result == 0 || result == EINVAL);
    if (result == 0)
        Check(vcn_check_network(out[0], out[1], out[2]) == 0);
    else // outputs untouched on refusal
        Check(out[0] == 0x11111111u && out[1] == 0x22222222u && out[2] == 0x33333333u);
    return 0;
}
