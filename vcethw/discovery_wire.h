/* The discovery datagrams (UDP port 7720), shared by the library and the
 * emulator. Pure packing and unpacking: no I/O, no allocation, no global
 * state, so fuzzers and tests feed it bytes directly.
 *
 * Every datagram: "KVQD", version 1, type, request id (big-endian), then the
 * body. All multi-byte fields are big-endian; addresses are in host byte
 * order in the structs (first octet in the high byte).
 *
 *   find          type 0x01, 64 bytes: header, reply spread in ms(2), zeros
 *   find reply    type 0x81, 38 bytes: header, MAC(6), IP(4), mask(4),
 *                 gateway(4), product(2), version(2), status(2), outputs(1),
 *                 reserved zero(1), uptime seconds(4)
 *   assign        type 0x02, 64 bytes: header, MAC(6), IP(4), mask(4),
 *                 gateway(4), key 0xA5A5(2), zeros
 *   assign reply  type 0x82, 16 bytes: header, MAC(6), status(1), zero(1)
 *
 * The reply spread asks a board to answer after a random delay between 0
 * and that many milliseconds (a board caps it at VCN_WIRE_MAX_SPREAD_MS), so
 * that a thousand boards do not answer in the same millisecond; 0, what
 * older finders send, asks for an answer at once.
 *
 * Requests are padded to 64 bytes so that no reply is larger than the
 * request that caused it. A datagram of any other length, magic, version
 * or type is malformed. */
#ifndef VCETHW_DISCOVERY_WIRE_H
#define VCETHW_DISCOVERY_WIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VCN_WIRE_VERSION 1
#define VCN_WIRE_HEADER_SIZE 8
#define VCN_WIRE_REQUEST_SIZE 64
#define VCN_WIRE_FIND_REPLY_SIZE 38
#define VCN_WIRE_ASSIGN_REPLY_SIZE 16
#define VCN_WIRE_MAX_SIZE 64
#define VCN_WIRE_MAX_SPREAD_MS 250

enum vcn_wire_type {
    VCN_WIRE_FIND = 0x01,
    VCN_WIRE_ASSIGN = 0x02,
    VCN_WIRE_FIND_REPLY = 0x81,
    VCN_WIRE_ASSIGN_REPLY = 0x82
};

/* Status of an assign reply. */
enum vcn_assign_status {
    VCN_ASSIGN_TAKEN = 0,
    VCN_ASSIGN_REFUSED = 1, /* settings failed the checks */
    VCN_ASSIGN_CLOSED = 2   /* setup window closed */
};

struct vcn_find_reply {
    uint16_t request_id;
    uint8_t mac[6];
    uint32_t ip, mask, gateway;
    uint16_t product, version, status;
    uint8_t outputs;
    uint32_t uptime_s;
};

struct vcn_assign {
    uint16_t request_id;
    uint8_t mac[6];
    uint32_t ip, mask, gateway;
    uint16_t key;
};

struct vcn_assign_reply {
    uint16_t request_id;
    uint8_t mac[6];
    uint8_t status;
};

/* Encoders write exactly the datagram's size into out[out_size] and return
 * that size, or 0 when out is NULL or too small. */
size_t vcn_wire_encode_find(uint16_t request_id, uint16_t spread_ms, uint8_t* out, size_t out_size);
size_t vcn_wire_encode_find_reply(const struct vcn_find_reply* reply, uint8_t* out,
                                  size_t out_size);
size_t vcn_wire_encode_assign(const struct vcn_assign* assign, uint8_t* out, size_t out_size);
size_t vcn_wire_encode_assign_reply(const struct vcn_assign_reply* reply, uint8_t* out,
                                    size_t out_size);

/* The datagram's type when its magic, version, type and length agree (the
 * length must be exactly the type's size), else 0. Sets *request_id when not
 * NULL and the datagram is well formed. */
int vcn_wire_type_of(const uint8_t* data, size_t size, uint16_t* request_id);

/* Decoders return 0 and fill *out when vcn_wire_type_of gives their type,
 * else EINVAL (out untouched). Padding bytes are not checked. */
int vcn_wire_decode_find(const uint8_t* data, size_t size, uint16_t* request_id,
                         uint16_t* spread_ms);
int vcn_wire_decode_find_reply(const uint8_t* data, size_t size, struct vcn_find_reply* out);
int vcn_wire_decode_assign(const uint8_t* data, size_t size, struct vcn_assign* out);
int vcn_wire_decode_assign_reply(const uint8_t* data, size_t size, struct vcn_assign_reply* out);

#ifdef __cplusplus
}
#endif

#endif
