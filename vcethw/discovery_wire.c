/*
 * Turns find and assign requests and their replies into datagrams and back, with fixed sizes and
 * numbers high byte first. Each encoder checks its pointers and room, lets a shared helper zero
 * the datagram and write the header, then fills the body and returns the size, or 0 if it cannot.
 * Each decoder first has the header and exact length checked, and returns EINVAL without touching
 * the caller's output when they don't match. Encoder and decoder of a type must agree on every
 * body offset. No state is kept between calls.
 */
#include "discovery_wire.h"

#include <errno.h>
#include <string.h>

/* Four single characters rather than a string, so sizeof is 4 and no terminating zero is sent or
   compared. */
static const uint8_t Magic[4] = {'K', 'V', 'Q', 'D'};

static uint8_t* put16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
    return p + 2;
}

static uint8_t* put32(uint8_t* p, uint32_t v)
{
    p = put16(p, (uint16_t)(v >> 16));
    return put16(p, (uint16_t)v);
}

static uint16_t get16(const uint8_t* p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

static uint32_t get32(const uint8_t* p)
{
    return ((uint32_t)get16(p) << 16) | get16(p + 2);
}

/* Both requests share one size, so a find is padded with zeros to the length of an assign. 0 marks
   an unknown type. */
static size_t size_of_type(int type)
{
    switch (type) {
    case VCN_WIRE_FIND:
    case VCN_WIRE_ASSIGN:
        return VCN_WIRE_REQUEST_SIZE;
    case VCN_WIRE_FIND_REPLY:
        return VCN_WIRE_FIND_REPLY_SIZE;
    case VCN_WIRE_ASSIGN_REPLY:
        return VCN_WIRE_ASSIGN_REPLY_SIZE;
    default:
        return 0;
    }
}

/* Zeroes the whole datagram and writes its header; returns the body. */
static uint8_t* begin(int type, uint16_t request_id, uint8_t* out)
{
    /* Bytes that no encoder sets, such as the rest of a find's body, go out as zero instead of
       whatever the caller's buffer held. The caller must already have checked the room. */
    memset(out, 0, size_of_type(type));
    memcpy(out, Magic, sizeof Magic);
    out[4] = VCN_WIRE_VERSION;
    out[5] = (uint8_t)type;
    put16(out + 6, request_id);
    return out + VCN_WIRE_HEADER_SIZE;
}

size_t vcn_wire_encode_find(uint16_t request_id, uint16_t spread_ms, uint8_t* out, size_t out_size)
{
    if (out == NULL || out_size < VCN_WIRE_REQUEST_SIZE)
        return 0;
    put16(begin(VCN_WIRE_FIND, request_id, out), spread_ms);
    return VCN_WIRE_REQUEST_SIZE;
}

size_t vcn_wire_encode_find_reply(const struct vcn_find_reply* reply, uint8_t* out, size_t out_size)
{
    if (reply == NULL || out == NULL || out_size < VCN_WIRE_FIND_REPLY_SIZE)
        return 0;
    uint8_t* p = begin(VCN_WIRE_FIND_REPLY, reply->request_id, out);
    memcpy(p, reply->mac, 6);
    p = put32(p + 6, reply->ip);
    p = put32(p, reply->mask);
    p = put32(p, reply->gateway);
    p = put16(p, reply->product);
    p = put16(p, reply->version);
    p = put16(p, reply->status);
    *p = reply->outputs;
    /* Skips the byte after the outputs, which stays zero: outputs sit at body offset 24, uptime at
       26, where the decoder reads it. */
    put32(p + 2, reply->uptime_s);
    return VCN_WIRE_FIND_REPLY_SIZE;
}

size_t vcn_wire_encode_assign(const struct vcn_assign* assign, uint8_t* out, size_t out_size)
{
    if (assign == NULL || out == NULL || out_size < VCN_WIRE_REQUEST_SIZE)
        return 0;
    uint8_t* p = begin(VCN_WIRE_ASSIGN, assign->request_id, out);
    memcpy(p, assign->mac, 6);
    p = put32(p + 6, assign->ip);
    p = put32(p, assign->mask);
    p = put32(p, assign->gateway);
    put16(p, assign->key);
    return VCN_WIRE_REQUEST_SIZE;
}

size_t vcn_wire_encode_assign_reply(const struct vcn_assign_reply* reply, uint8_t* out,
                                    size_t out_size)
{
    if (reply == NULL || out == NULL || out_size < VCN_WIRE_ASSIGN_REPLY_SIZE)
        return 0;
    uint8_t* p = begin(VCN_WIRE_ASSIGN_REPLY, reply->request_id, out);
    memcpy(p, reply->mac, 6);
    p[6] = reply->status;
    return VCN_WIRE_ASSIGN_REPLY_SIZE;
}

/* Returns the type, or 0 for a datagram to ignore. The request id is written only on success. */
int vcn_wire_type_of(const uint8_t* data, size_t size, uint16_t* request_id)
{
    if (data == NULL || size < VCN_WIRE_HEADER_SIZE || memcmp(data, Magic, sizeof Magic) != 0 ||
        data[4] != VCN_WIRE_VERSION)
        return 0;
    /* The length must match exactly, so the reads at fixed offsets in the decoders stay inside the
       datagram. */
    size_t expected = size_of_type(data[5]);
    if (expected == 0 || size != expected)
        return 0;
    if (request_id != NULL)
        *request_id = get16(data + 6);
    return data[5];
}

int vcn_wire_decode_find(const uint8_t* data, size_t size, uint16_t* request_id,
                         uint16_t* spread_ms)
{
    uint16_t id;
    if (vcn_wire_type_of(data, size, &id) != VCN_WIRE_FIND)
        return EINVAL;
    if (request_id != NULL)
        *request_id = id;
    if (spread_ms != NULL)
        *spread_ms = get16(data + VCN_WIRE_HEADER_SIZE);
    return 0;
}

int vcn_wire_decode_find_reply(const uint8_t* data, size_t size, struct vcn_find_reply* out)
{
    uint16_t id;
    if (out == NULL || vcn_wire_type_of(data, size, &id) != VCN_WIRE_FIND_REPLY)
        return EINVAL;
    const uint8_t* p = data + VCN_WIRE_HEADER_SIZE;
    out->request_id = id;
    memcpy(out->mac, p, 6);
    out->ip = get32(p + 6);
    out->mask = get32(p + 10);
    out->gateway = get32(p + 14);
    out->product = get16(p + 18);
    out->version = get16(p + 20);
    out->status = get16(p + 22);
    out->outputs = p[24];
    out->uptime_s = get32(p + 26);
    return 0;
}

/* The key is handed on as received, not compared here; that is left to the caller. */
int vcn_wire_decode_assign(const uint8_t* data, size_t size, struct vcn_assign* out)
{
    uint16_t id;
    if (out == NULL || vcn_wire_type_of(data, size, &id) != VCN_WIRE_ASSIGN)
        return EINVAL;
    const uint8_t* p = data + VCN_WIRE_HEADER_SIZE;
    out->request_id = id;
    memcpy(out->mac, p, 6);
    out->ip = get32(p + 6);
    out->mask = get32(p + 10);
    out->gateway = get32(p + 14);
    out->key = get16(p + 18);
    return 0;
}

int vcn_wire_decode_assign_reply(const uint8_t* data, size_t size, struct vcn_assign_reply* out)
{
    uint16_t id;
    if (out == NULL || vcn_wire_type_of(data, size, &id) != VCN_WIRE_ASSIGN_REPLY)
        return EINVAL;
    out->request_id = id;
    memcpy(out->mac, data + VCN_WIRE_HEADER_SIZE, 6);
    out->status = data[VCN_WIRE_HEADER_SIZE + 6];
    return 0;
}
