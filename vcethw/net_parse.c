/*
 * Turns address texts and network settings into checked host-order numbers, and numbers back into
 * text. The static helpers work on a pointer and a length, not on terminated strings, so that a
 * text can be split at its colon and its host part checked in place without a copy. The public
 * functions bound the length first, then run those helpers, and store results only after the last
 * check has passed, so a failure leaves the outputs as they were.
 */
#include "net_parse.h"

#include <errno.h>
#include <string.h>

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* ASCII only, whatever the locale, and defined for negative char values, unlike isalnum. The bytes
   of a UTF-8 letter therefore fail in a host name. */
static int is_alnum(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* Strict dotted quad over exactly [text, text + length). */
static int parse_ipv4_span(const char* text, size_t length, uint32_t* address)
{
    uint32_t value = 0;
    size_t i = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (i >= length || text[i] != '.')
                return EINVAL;
            ++i;
        }
        size_t start = i;
        unsigned part = 0;
        /* Stopping at three digits keeps part at 999 or less, so it cannot overflow. A fourth
           digit fails later: "1234.1.1.1" stops after 123, and the next octet finds '4' where a
           dot must be. */
        while (i < length && is_digit(text[i]) && i - start < 3) {
            part = part * 10 + (unsigned)(text[i] - '0');
            ++i;
        }
        size_t digits = i - start;
        /* A leading zero would read as octal to inet_aton: refuse the ambiguity. */
        if (digits == 0 || part > 255 || (digits > 1 && text[start] == '0'))
            return EINVAL;
        value = (value << 8) | part;
    }
    if (i != length)
        return EINVAL;
    *address = value;
    return 0;
}

/* 0.0.0.0/8 means "this network" and is never a peer's or a board's
 * address; 224.0.0.0 and above are multicast, reserved or broadcast. */
static int is_unicast_peer(uint32_t address)
{
    return (address >> 24) != 0 && address < 0xE0000000u;
}

static int check_host_name(const char* text, size_t length)
{
    if (length == 0 || length > VCN_MAX_HOST_TEXT)
        return EINVAL;
    int only_digits_and_dots = 1;
    /* Characters since the last dot; 0 means that a label is about to start. */
    size_t label = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '.') {
            /* A leading or doubled dot shows as label 0. Testing that first also keeps text[i - 1]
               from reading before the text. */
            if (label == 0 || text[i - 1] == '-')
                return EINVAL;
            label = 0;
            continue;
        }
        if (!is_alnum(c) && c != '-')
            return EINVAL;
        if (c == '-' && label == 0)
            return EINVAL;
        if (!is_digit(c))
            only_digits_and_dots = 0;
        if (++label > 63)
            return EINVAL;
    }
    if (label == 0 || text[length - 1] == '-')
        return EINVAL;
    /* "1.2.3", "300.1.1.1", "0x7f.0.0.1" or "127.0.0.0x1" are addresses in
     * forms the resolver would still take as numbers, not names: a name's
     * last label never starts with a digit. */
    if (only_digits_and_dots || is_digit(text[length - label]))
        return EINVAL;
    return 0;
}

/* Splits text[0..length) at its first ':' into the host's length and a
 * decimal port 1..65535 (fallback when there is no ':'). */
static int split_port(const char* text, size_t length, uint16_t fallback, size_t* host_length,
                      uint16_t* port)
{
    const char* colon = memchr(text, ':', length);
    if (colon == NULL) {
        *host_length = length;
        *port = fallback;
        return 0;
    }
    *host_length = (size_t)(colon - text);
    const char* digits = colon + 1;
    size_t count = length - *host_length - 1;
    /* Five digits give at most 99999, which fits value; the range test below does the rest.
       "host:" with nothing after the colon is refused, while leading zeros pass: "00502" is 502. */
    if (count == 0 || count > 5)
        return EINVAL;
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!is_digit(digits[i]))
            return EINVAL; /* also a second ':' */
        value = value * 10 + (uint32_t)(digits[i] - '0');
    }
    if (value == 0 || value > 65535)
        return EINVAL;
    *port = (uint16_t)value;
    return 0;
}

int vcn_parse_address(const char* text, char* host, size_t host_size, uint16_t* port)
{
    if (text == NULL || host == NULL || port == NULL)
        return EINVAL;
    /* Looking one character past the limit tells a text of exactly the longest length from one
       that is too long. */
    size_t length = strnlen(text, VCN_MAX_ADDRESS_TEXT + 1);
    if (length == 0 || length > VCN_MAX_ADDRESS_TEXT)
        return EINVAL;

    size_t host_length;
    uint16_t port_value;
    if (split_port(text, length, VCN_DEFAULT_PORT, &host_length, &port_value) != 0)
        return EINVAL;

    uint32_t address;
    /* A well-formed quad is decided here and never retried as a name. Anything else must pass as a
       host name, and an empty host, as in ":502", fails both checks. */
    if (parse_ipv4_span(text, host_length, &address) == 0) {
        if (!is_unicast_peer(address))
            return EINVAL;
    } else if (check_host_name(text, host_length) != 0) {
        return EINVAL;
    }
    if (host_length + 1 > host_size)
        return EINVAL;
    memcpy(host, text, host_length);
    host[host_length] = '\0';
    *port = port_value;
    return 0;
}

int vcn_parse_ipv4(const char* text, uint32_t* address)
{
    if (text == NULL || address == NULL)
        return EINVAL;
    /* Fifteen characters at most; one more shows trailing junk. */
    size_t length = strnlen(text, 16);
    if (length > 15)
        return EINVAL;
    return parse_ipv4_span(text, length, address);
}

int vcn_format_ipv4(uint32_t address, char* out, size_t out_size)
{
    /* Four octets and three dots take at most 15 characters; the terminator goes straight into
       out. */
    char buffer[16];
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned part = (address >> shift) & 0xFFu;
        if (part >= 100)
            buffer[n++] = (char)('0' + part / 100);
        /* Also true from 100 up, so an inner zero is kept: 205 gives '2', '0', '5', while 7 gives
           just '7'. */
        if (part >= 10)
            buffer[n++] = (char)('0' + part / 10 % 10);
        buffer[n++] = (char)('0' + part % 10);
        if (shift > 0)
            buffer[n++] = '.';
    }
    if (out == NULL || out_size < n + 1)
        return EINVAL;
    memcpy(out, buffer, n);
    out[n] = '\0';
    return 0;
}

int vcn_check_network(uint32_t ip, uint32_t mask, uint32_t gateway)
{
    uint32_t host_bits = ~mask;
    /* Contiguous: the host bits are a run of ones at the bottom. */
    if (mask == 0 || (host_bits & (host_bits + 1u)) != 0)
        return EINVAL;
    if (!is_unicast_peer(ip))
        return EINVAL;
    uint32_t host = ip & host_bits;
    if (host == 0 || host == host_bits)
        return EINVAL;
    if (gateway != 0) {
        if (!is_unicast_peer(gateway))
            return EINVAL;
        uint32_t gateway_host = gateway & host_bits;
        if ((gateway & mask) != (ip & mask) || gateway_host == 0 || gateway_host == host_bits ||
            gateway == ip)
            return EINVAL;
    }
    return 0;
}

int vcn_parse_network(const char* ip_text, const char* mask_text, const char* gateway_text,
                      uint32_t* ip, uint32_t* mask, uint32_t* gateway)
{
    uint32_t a, m, g;
    if (ip == NULL || mask == NULL || gateway == NULL)
        return EINVAL;
    /* NULL texts need no test here, since vcn_parse_ipv4 refuses them. */
    if (vcn_parse_ipv4(ip_text, &a) != 0 || vcn_parse_ipv4(mask_text, &m) != 0 ||
        vcn_parse_ipv4(gateway_text, &g) != 0)
        return EINVAL;
    if (vcn_check_network(a, m, g) != 0)
        return EINVAL;
    *ip = a;
    *mask = m;
    *gateway = g;
    return 0;
}

int vcn_parse_target(const char* text, uint32_t* address, uint16_t* port)
{
    if (text == NULL || address == NULL || port == NULL)
        return EINVAL;
    /* "255.255.255.255:65535" is the longest acceptable text. */
    size_t length = strnlen(text, 22);
    if (length == 0 || length > 21)
        return EINVAL;
    size_t host_length;
    uint16_t port_value;
    if (split_port(text, length, VCN_DISCOVERY_DEFAULT_PORT, &host_length, &port_value) != 0)
        return EINVAL;
    uint32_t value;
    if (parse_ipv4_span(text, host_length, &value) != 0)
        return EINVAL;
    /* Unicast or broadcast; never "any" or a multicast group. */
    if (value != 0xFFFFFFFFu && !is_unicast_peer(value))
        return EINVAL;
    *address = value;
    *port = port_value;
    return 0;
}
