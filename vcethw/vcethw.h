/*
 * vcethw.h - device network library for the Ethernet digital-output board.
 *
 * The library talks Modbus/TCP to one board per connection (see
 * docs/network.md for the register map). All functions use the C calling
 * convention, take and return 32-bit values, never throw, and may be called
 * from several threads at once: calls on different handles run in parallel,
 * calls on one handle are serialised.
 *
 * Results: every function returns 0 on success or a positive errno value
 * (<errno.h>). VCN_Connect returns a handle instead and leaves the reason for
 * a failure in errno of the calling thread.
 *
 * Time: every call is bounded. A connect attempt and each request wait at
 * most VCN_TIMEOUT_MS for the peer; VCN_Connect as a whole (name lookup,
 * TCP connect, identity check) stays within about two seconds. A call on a
 * handle returns within VCN_CALL_LIMIT_MS in all, the wait for another
 * thread's call on the same handle included: it waits for that call at most
 * VCN_CALL_LIMIT_MS - VCN_TIMEOUT_MS (EBUSY after that), and all its
 * requests together never run past the limit. VCN_Discover and
 * VCN_AssignByMac return within their own time-out.
 *
 * Staying in step: after a request timed out, or after a reply that belongs
 * to another request, the library closes that TCP connection and opens a new
 * one to the same board at the start of the next call on the handle (within
 * that call's limit), so that a late reply is never taken for the answer to
 * a later request. The board may still have carried out the request that
 * timed out.
 *
 * Errors common to the calls that talk to a board:
 *   EBADF         the handle is 0, unknown or already disconnected.
 *   ETIMEDOUT     the board did not answer within VCN_TIMEOUT_MS (or within
 *                 what was left of VCN_CALL_LIMIT_MS). The next call on the
 *                 handle reconnects first (see "Staying in step").
 *   ECONNRESET, EPIPE, ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ...
 *                 the socket's own error; the connection is lost and stays
 *                 lost: VCN_Disconnect the handle and connect again. (After a
 *                 time-out, the reconnect's own error, e.g. ECONNREFUSED when
 *                 the board is gone; the next call tries again.)
 *   EOPNOTSUPP    the board answered "illegal function" or "illegal data
 *                 address" (Modbus exceptions 1, 2).
 *   EINVAL        the board answered "illegal data value" (exception 3), or
 *                 the library refused the arguments before sending anything.
 *   EIO           "server device failure" (4), "negative acknowledge" (7),
 *                 "memory parity error" (8).
 *   EBUSY         "server device busy" (6) or "acknowledge" (5), or another
 *                 thread kept the handle busy for longer than
 *                 VCN_CALL_LIMIT_MS - VCN_TIMEOUT_MS (1250 ms).
 *   EHOSTUNREACH  "gateway path unavailable" (10), "gateway target failed to
 *                 respond" (11).
 *   EPROTO        the reply was not valid Modbus for the request, e.g. it
 *                 carried another request's transaction id (VCN_Connect
 *                 reports such a peer as ENODEV). The next call reconnects.
 */
#ifndef VCETHW_H
#define VCETHW_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(VCETHW_BUILDING)
#define VCETHW_API __declspec(dllexport)
#else
#define VCETHW_API __declspec(dllimport)
#endif
#define VCETHW_CALL __cdecl
#else
#define VCETHW_API __attribute__((visibility("default")))
#define VCETHW_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How long the library waits for a connect or for a reply, in milliseconds. */
#define VCN_TIMEOUT_MS 750
/* Longest a call on a handle takes, waiting for the handle included. */
#define VCN_CALL_LIMIT_MS 2000

/*
 * VCN_Connect - open a connection to a board.
 *
 * address   zero-terminated text "HOST" or "HOST:PORT". HOST is a dotted
 *           IPv4 address ("192.168.1.174", decimal octets without leading
 *           zeros) or a host name; PORT is 1..65535 and defaults to 502.
 *           No spaces, no trailing characters, at most 255 characters (the
 *           library reads no further than that).
 * reserved  must be 0; other values are ignored.
 *
 * Resolves the host (IPv4 only), connects over TCP and reads the board's
 * identity (input registers 0 and 1 must hold 0x7720 and 1).
 *
 * Returns a non-zero handle that stands for the connection until
 * VCN_Disconnect. Handles are never reused within the process.
 * Returns 0 on failure with errno set to:
 *   EINVAL        malformed address text (nothing was sent), or an address
 *                 that cannot be a board: 0.0.0.0, multicast, 240.0.0.0 and
 *                 above.
 *   EHOSTUNREACH  the host name does not resolve to an IPv4 address, or the
 *                 socket reports the host unreachable.
 *   ECONNREFUSED  nothing listens at that address and port.
 *   ETIMEDOUT     no TCP connection or no identity answer within
 *                 VCN_TIMEOUT_MS each (also a name lookup over 500 ms).
 *   ENETUNREACH   no route to that network.
 *   ENODEV        the peer speaks Modbus but is not this board (another
 *                 product code or protocol version, or it refused the
 *                 identity read as an illegal function, address or value).
 *   ENOMEM, EMFILE  out of resources.
 *   other         the socket's error, or a code from the common list above.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_Connect(const char* address, uint32_t reserved);

/*
 * VCN_Disconnect - close a connection.
 *
 * handle    a handle from VCN_Connect.
 *
 * Closes the connection; the handle is invalid afterwards. A call still
 * running on the handle in another thread completes first. Unknown handles
 * (including 0 and handles already disconnected) are ignored.
 * Returns 0.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_Disconnect(uint32_t handle);

/*
 * VCN_ChangeNetworking - give the board a new IP address, mask and gateway.
 *
 * handle    a handle from VCN_Connect.
 * ip        the new address, strict dotted IPv4 text ("192.168.1.174").
 * mask      the new subnet mask, dotted ("255.255.0.0").
 * gateway   the new gateway, dotted; "0.0.0.0" means none.
 *
 * Checks the settings before sending: all three texts must be dotted IPv4;
 * the mask contiguous and not 0.0.0.0; the address not 0.0.0.0, not
 * multicast or reserved (224.0.0.0 and above), and neither the network nor
 * the broadcast address of its subnet (so masks /31 and /32 never pass); the
 * gateway 0.0.0.0 or a host address of the new subnet other than the board's
 * own address. Then writes all settings with one request, which the board
 * takes as a whole or not at all.
 *
 * Returns 0 when the board took the settings. It answers first and moves to
 * the new address within about 100 ms, dropping every connection: the caller
 * should VCN_Disconnect the handle and connect to the new address.
 * Errors:
 *   EBADF         unknown handle.
 *   EINVAL        a text is NULL or malformed, or the settings fail the checks
 *                 above (nothing was sent); or the board refused them
 *                 ("illegal data value"). The board keeps its old settings.
 *   other         from the common list above; the connection stays usable
 *                 unless the error is a socket error.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_ChangeNetworking(uint32_t handle, const char* ip,
                                                     const char* mask, const char* gateway);

/*
 * VCN_DIO_WriteAll - set all digital outputs at once.
 *
 * handle    a handle from VCN_Connect.
 * count     points to the number of output bytes in data; must be 1 (this
 *           board has eight outputs). Not modified.
 * data      points to the output byte: bit n drives output IDO n, exactly
 *           as given.
 *
 * Writes the eight outputs with one request.
 * Returns 0 when written.
 * Errors:
 *   EBADF         unknown handle.
 *   EINVAL        count or data is NULL, or *count is not 1 (nothing was
 *                 sent; a board with more outputs would take more bytes).
 *   other         from the common list above.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_DIO_WriteAll(uint32_t handle, uint32_t* count,
                                                 const uint8_t* data);

/* ---- Version 2 of the protocol ------------------------------------------ */

/* Status bits of VCN_BoardInfo.status. */
#define VCN_STATUS_WATCHDOG_TRIPPED 0x0001 /* tripped since the last output write */
#define VCN_STATUS_SETUP_OPEN 0x0002       /* the setup window is open */

/* What a board tells about itself. The caller sets `size` to
 * sizeof(VCN_BoardInfo) before the call; later versions of the library only
 * append fields and fill no more than `size` bytes. Addresses are in host
 * byte order with the first octet in the high byte (192.168.1.174 is
 * 0xC0A801AE). A version-1 board leaves the version-2 fields zero. */
typedef struct VCN_BoardInfo {
    uint32_t size;
    uint32_t product;  /* product code, 0x7720 */
    uint32_t version;  /* protocol version, 1 or 2 */
    uint8_t mac[6];    /* version 2 */
    uint8_t outputs;   /* the output byte as the board holds it */
    uint8_t safe_byte; /* version 2: applied when the watchdog trips */
    uint32_t ip;
    uint32_t mask;
    uint32_t gateway;     /* 0 = none */
    uint32_t status;      /* version 2: VCN_STATUS_* bits */
    uint32_t uptime_s;    /* version 2: seconds since power-on */
    uint32_t watchdog_ms; /* version 2: 0 = off */
} VCN_BoardInfo;

/* Discovery: UDP port the boards listen on, and the time a find waits for
 * answers when the caller passes 0. */
#define VCN_DISCOVERY_PORT 7720
#define VCN_DISCOVER_TIMEOUT_MS 1000
#define VCN_DISCOVER_MAX_TIMEOUT_MS 10000

/*
 * VCN_DIO_ReadAll - read all digital outputs back.
 *
 * handle    a handle from VCN_Connect.
 * count     points to the number of output bytes wanted; must be 1.
 * data      receives the output byte, bit n = output IDO n.
 *
 * Reads the eight outputs with one request. Returns 0 when read.
 * Errors: EBADF; EINVAL for a NULL pointer or *count other than 1 (nothing
 * was sent; data untouched); others from the common list above.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_DIO_ReadAll(uint32_t handle, uint32_t* count, uint8_t* data);

/*
 * VCN_GetInfo - read what the board tells about itself.
 *
 * handle    a handle from VCN_Connect.
 * info      receives the board's identity, MAC, network settings, outputs,
 *           status, uptime and watchdog settings; info->size must be set.
 *
 * Returns 0 when read. A version-1 board gives its identity, outputs and
 * network settings and zeros for the rest.
 * Errors: EBADF; EINVAL for NULL or a size smaller than this version's
 * VCN_BoardInfo (nothing was sent); others from the common list above.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_GetInfo(uint32_t handle, VCN_BoardInfo* info);

/*
 * VCN_SetWatchdog - arm or disarm the output watchdog.
 *
 * handle      a handle from VCN_Connect.
 * timeout_ms  0 turns the watchdog off; otherwise a multiple of 100 up to
 *             60000. When no Modbus request reaches the board for that
 *             long, it sets its outputs to safe_byte.
 * safe_byte   0..255.
 *
 * Writes both settings with one request. Returns 0 when the board took them.
 * Errors: EBADF; EINVAL for a time-out that is not a multiple of 100 ms or
 * over 60 s, or a safe_byte over 255 (nothing was sent); others from the
 * common list above (a version-1 board answers EOPNOTSUPP).
 */
VCETHW_API uint32_t VCETHW_CALL VCN_SetWatchdog(uint32_t handle, uint32_t timeout_ms,
                                                uint32_t safe_byte);

/*
 * VCN_Discover - find the boards on the local Ethernet segment.
 *
 * target      NULL or "" sends a limited broadcast (255.255.255.255) out of
 *             every IPv4 interface that is up and not loopback, so boards of
 *             any subnet on the segment hear it. Otherwise a dotted IPv4
 *             address, unicast or broadcast, with an optional ":PORT"
 *             (default VCN_DISCOVERY_PORT); host names are refused.
 *             "255.255.255.255[:PORT]" leaves through every interface as
 *             NULL does (it has no route of its own).
 * timeout_ms  how long to collect answers; 0 means VCN_DISCOVER_TIMEOUT_MS;
 *             at most VCN_DISCOVER_MAX_TIMEOUT_MS.
 * boards      receives the boards found, sorted by IP address, each once
 *             (by MAC). Every entry's size must be set as for VCN_GetInfo.
 * count       in: the number of entries in boards; out: the number of
 *             distinct boards that answered (may exceed the room).
 *
 * The call returns after timeout_ms. Returns 0 when every board found was
 * stored (also when none answered: *count is then 0).
 * Errors: EINVAL bad target text, time-out or pointers (nothing was sent);
 * ENOBUFS more boards answered than fit (the first *count-in are stored);
 * ENETDOWN no interface to broadcast on; other socket errors.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_Discover(const char* target, uint32_t timeout_ms,
                                             VCN_BoardInfo* boards, uint32_t* count);

/*
 * VCN_AssignByMac - give a board new network settings by its MAC address,
 * whatever subnet it is on now.
 *
 * target      where to send, as for VCN_Discover (NULL: broadcast).
 * mac         the board's six-byte MAC address.
 * ip, mask, gateway  dotted texts, checked as for VCN_ChangeNetworking.
 * timeout_ms  how long to wait for the board's answer; 0 means
 *             VCN_DISCOVER_TIMEOUT_MS; at most VCN_DISCOVER_MAX_TIMEOUT_MS.
 *
 * A board takes such settings only while its setup window is open (the
 * first minutes after power-on). It answers, then moves to the new address
 * within about 100 ms.
 * Returns 0 when the board took the settings.
 * Errors: EINVAL a malformed or unacceptable text or argument (nothing was
 * sent), or the board refused the settings; EACCES the board's setup window
 * is closed; ETIMEDOUT no answer from that MAC; ENETDOWN no interface to
 * broadcast on; other socket errors.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_AssignByMac(const char* target, const uint8_t* mac,
                                                const char* ip, const char* mask,
                                                const char* gateway, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
