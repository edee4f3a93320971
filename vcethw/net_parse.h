/* Pure checks of address texts and network settings, shared by the device
 * network library and the board emulator. No I/O, no allocation, no global
 * state: safe from any thread and easy to feed to a fuzzer. */
#ifndef VCETHW_NET_PARSE_H
#define VCETHW_NET_PARSE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest address text VCN_Connect accepts, without the terminating zero. */
#define VCN_MAX_ADDRESS_TEXT 255
/* Longest host part (a DNS name is at most 253 characters). */
#define VCN_MAX_HOST_TEXT 253
#define VCN_DEFAULT_PORT 502

/* Splits "HOST" or "HOST:PORT" (port 1..65535 in decimal, default 502).
 * HOST is a dotted IPv4 address (four decimal octets 0..255 without leading
 * zeros) or a host name (labels of letters, digits and '-', 1..63 characters,
 * not starting or ending with '-', separated by single dots, not all digits).
 * A dotted address must also be usable as a unicast peer: not in 0.0.0.0/8,
 * not multicast, not 240.0.0.0/4 and not 255.255.255.255.
 * On success copies the host (zero-terminated) into host[host_size], sets
 * *port and returns 0. Returns EINVAL for NULL pointers, texts over
 * VCN_MAX_ADDRESS_TEXT characters (read no further than that), any other
 * malformed text, or a host_size too small for the host. */
int vcn_parse_address(const char* text, char* host, size_t host_size, uint16_t* port);

/* UDP port of the boards' discovery socket. */
#define VCN_DISCOVERY_DEFAULT_PORT 7720

/* Splits a discovery target "A.B.C.D" or "A.B.C.D:PORT" (port 1..65535 in
 * decimal, default VCN_DISCOVERY_DEFAULT_PORT). The address is dotted IPv4
 * only, unicast or broadcast (255.255.255.255 or a subnet's): not in
 * 0.0.0.0/8, not multicast, not 240.0.0.0/4 other than 255.255.255.255. Returns 0 and
 * fills *address (host byte order) and *port, or EINVAL (outputs untouched).
 * Reads at most 22 bytes. */
int vcn_parse_target(const char* text, uint32_t* address, uint16_t* port);

/* Parses a strict dotted IPv4 text into *address (host byte order, first
 * octet in the high byte). Returns 0 or EINVAL. Reads at most 16 bytes. */
int vcn_parse_ipv4(const char* text, uint32_t* address);

/* Writes "a.b.c.d" into out[out_size] (16 bytes are always enough). Returns
 * 0, or EINVAL when out is NULL or too small. */
int vcn_format_ipv4(uint32_t address, char* out, size_t out_size);

/* Whether settings are acceptable for a board (all in host byte order):
 * the mask is contiguous and not 0.0.0.0; the address is not in 0.0.0.0/8,
 * not multicast or reserved (224.0.0.0 and above) and is neither the network
 * nor the broadcast address of its own subnet (so /31 and /32 never pass);
 * the gateway is exactly 0.0.0.0 (none) or a host address of the same subnet,
 * outside 0.0.0.0/8, other than the board's own. Returns 0 or EINVAL. */
int vcn_check_network(uint32_t ip, uint32_t mask, uint32_t gateway);

/* vcn_parse_ipv4 on the three texts, then vcn_check_network. Returns 0 and
 * fills the three outputs, or EINVAL (outputs untouched). */
int vcn_parse_network(const char* ip_text, const char* mask_text, const char* gateway_text,
                      uint32_t* ip, uint32_t* mask, uint32_t* gateway);

#ifdef __cplusplus
}
#endif

#endif
