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
 * Time: every call is bounded by two values of its handle, the request
 * time-out (VCN_TIMEOUT_MS, 750 ms, unless set otherwise) and the call limit
 * (VCN_CALL_LIMIT_MS, 2 s). A connect attempt and each request wait at most
 * the request time-out for the peer; a connect as a whole (name lookup, TCP
 * connect, identity check) stays within the call limit. A call on a handle
 * returns within the call limit in all, the wait for another thread's call
 * on the same handle included: it waits for that call at most the call
 * limit less the request time-out (EBUSY after that), and all its requests
 * together never run past the limit. VCN_ConnectEx and VCN_SetTimeouts
 * choose both values per handle (100 ms to 60 s each), e.g. for a board that
 * takes longer than 750 ms to answer. VCN_Discover and VCN_AssignByMac
 * return within their own time-out.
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
 *
 * What the board said: when a call on a handle returns one of the codes
 * above because the board answered with a Modbus exception, it leaves errno
 * of the calling thread at 112345678 + the exception code (libmodbus's
 * MODBUS_ENOBASE + code, its EMBX* values: 112345682 for "server device
 * failure", 4), so that a caller can name the exception. After any other
 * result errno is unspecified.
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

/* The library's version: 2.1.0 (20100) adds VCN_GetVersion, VCN_SetTimeouts
 * and VCN_ConnectEx to version 2; 2.2.0 (20200) adds VCN_SetLock, the
 * found-board fields of VCN_BoardInfo and the EOVERFLOW result of
 * VCN_Discover; 2.3.0 (20300) puts VCN_Discover, which steps through its
 * array by the entries' size since 2.2, in a version node of its own
 * (VCETHW_2.2_DISCOVER), so that a program linked with it does not start
 * with a library that steps by 44 bytes. Compare VCETHW_VERSION, what a
 * program was built against, with VCN_GetVersion(), what it runs with. */
#define VCETHW_VERSION_MAJOR 2
#define VCETHW_VERSION_MINOR 3
#define VCETHW_VERSION_PATCH 0
#define VCETHW_VERSION                                                                             \
    (VCETHW_VERSION_MAJOR * 10000 + VCETHW_VERSION_MINOR * 100 + VCETHW_VERSION_PATCH)

/* How long the library waits for a connect or for a reply, in milliseconds,
 * unless the handle was given other time-outs. */
#define VCN_TIMEOUT_MS 750
/* Longest a call on a handle takes, waiting for the handle included. */
#define VCN_CALL_LIMIT_MS 2000
/* The range of both per-handle time-outs (VCN_ConnectEx, VCN_SetTimeouts). */
#define VCN_TIMEOUT_MIN_MS 100
#define VCN_TIMEOUT_MAX_MS 60000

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
 * own address (0.0.0.0/8 is never a board's address). Then writes all
 * settings with one request, which the board takes as a whole or not at all.
 *
 * Returns 0 when the board took the settings. It answers first and moves to
 * the new address within about 100 ms, dropping every connection: the caller
 * should VCN_Disconnect the handle and connect to the new address.
 * Errors:
 *   EBADF         unknown handle.
 *   EINVAL        a text is NULL or malformed, or the settings fail the checks
 *                 above (nothing was sent); or the board refused them
 *                 ("illegal data value"). The board keeps its old settings.
 *   EACCES        the board's settings lock is on and its setup window is
 *                 closed (2.2): it takes no settings until it is switched off
 *                 and on again and the lock is turned off within the window.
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
#define VCN_STATUS_LOCKED 0x0004           /* 2.2: the settings lock is on and the window closed */
#define VCN_STATUS_LOCK_ON 0x0008          /* 2.2: the settings lock is on */

/* Bits of VCN_BoardInfo.flags (VCN_Discover only). */
#define VCN_FOUND_CONFLICT                                                                         \
    0x0001 /* another reply disagreed for this MAC, or                                             \
              another MAC claims this IP */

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
    /* Library 2.2; filled by VCN_Discover only, 0 elsewhere. */
    uint32_t flags;    /* VCN_FOUND_* bits */
    uint32_t if_index; /* the computer's interface the reply came in on, 0 unknown */
} VCN_BoardInfo;

/* The smallest size the calls accept: VCN_BoardInfo of library 2.0 and 2.1,
 * without flags and if_index (a program built against them passes it). */
#define VCN_BOARDINFO_MIN_SIZE 44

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
 * Errors: EBADF; EINVAL for NULL or a size smaller than
 * VCN_BOARDINFO_MIN_SIZE (nothing was sent); others from the common list
 * above. Fills no more than info->size bytes.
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
 *             every IPv4 interface that is up, broadcast-capable and not
 *             loopback, so boards of
 *             any subnet on the segment hear it. Otherwise a dotted IPv4
 *             address, unicast or broadcast, with an optional ":PORT"
 *             (default VCN_DISCOVERY_PORT); host names are refused.
 *             "255.255.255.255[:PORT]" leaves through every interface as
 *             NULL does (it has no route of its own).
 * timeout_ms  how long to collect answers; 0 means VCN_DISCOVER_TIMEOUT_MS;
 *             at most VCN_DISCOVER_MAX_TIMEOUT_MS.
 * boards      receives the boards found, sorted by IP address. Every entry's
 *             size must be set as for VCN_GetInfo.
 * count       in: the number of entries in boards; out: the number of
 *             entries found (may exceed the room).
 *
 * The find is sent three times within the time-out with one request id;
 * each board answers it once, after a random delay of up to half the
 * time-out (at most 250 ms). Replies are checked: settings that
 * VCN_ChangeNetworking would refuse, a product code other than 0x7720 or a
 * sender other than the reported IP are dropped. A board is one entry; when
 * two replies disagree for one MAC, or two MACs claim one IP, each differing
 * reply is its own entry and all of them carry VCN_FOUND_CONFLICT. Past
 * 65,536 distinct entries further ones are dropped and told as lost
 * (EOVERFLOW), so that memory stays bounded whatever answers.
 *
 * The call returns after timeout_ms. Returns 0 when every entry found was
 * stored (also when none answered: *count is then 0).
 * Errors: EINVAL bad target text, time-out or pointers (nothing was sent);
 * EOVERFLOW replies were lost (the computer's receive queue overflowed):
 * the entries found are stored as for 0, but the list may be incomplete;
 * ENOBUFS more entries than fit (the first *count-in are stored; EOVERFLOW
 * wins when both hold); ENETDOWN no interface to broadcast on; other socket
 * errors.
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
 * Returns 0 only when the board with that MAC answered a find at its new
 * address within timeout_ms: an assign whose answer was lost but that took
 * effect is a success, an answer "taken" with no board behind it is not.
 * Errors: EINVAL a malformed or unacceptable text or argument (nothing was
 * sent), or the board refused the settings; EACCES the board's setup window
 * is closed; ETIMEDOUT no answer from that MAC at the new address;
 * ENETDOWN no interface to broadcast on; other socket errors.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_AssignByMac(const char* target, const uint8_t* mac,
                                                const char* ip, const char* mask,
                                                const char* gateway, uint32_t timeout_ms);

/* ---- Version 2.1 ---------------------------------------------------------- */

/*
 * VCN_GetVersion - the version of the library actually loaded.
 *
 * Returns it as VCETHW_VERSION does (20100 for 2.1.0). A program built
 * against an older header still runs with a newer library; one that uses
 * calls of a later version can check this before it calls them. Never fails.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_GetVersion(void);

/*
 * VCN_SetTimeouts - set a handle's request time-out and call limit.
 *
 * handle         a handle from VCN_Connect or VCN_ConnectEx.
 * request_ms     how long each request (and each reconnect after a
 *                time-out) waits for the board: VCN_TIMEOUT_MIN_MS..
 *                VCN_TIMEOUT_MAX_MS (100..60000), or 0 for the default
 *                VCN_TIMEOUT_MS (750).
 * call_limit_ms  the longest a call on the handle takes in all, the wait for
 *                another thread's call included: 100..60000 and at least the
 *                request time-out, or 0 for the default VCN_CALL_LIMIT_MS
 *                (2000). A call waits for another thread's call on the handle
 *                at most call_limit_ms - request_ms (EBUSY after that).
 *
 * 0 sets that value to its default, not to the handle's present value:
 * (5000, 0) asks for a 5 s request within a 2 s call and is refused. The
 * values take effect from the next call on the handle; a call already
 * running keeps the values it started with. Nothing is sent.
 * Returns 0 when set.
 * Errors: EBADF unknown handle; EINVAL a value out of range, or a call
 * limit shorter than the request time-out (the handle keeps its values).
 */
VCETHW_API uint32_t VCETHW_CALL VCN_SetTimeouts(uint32_t handle, uint32_t request_ms,
                                                uint32_t call_limit_ms);

/*
 * VCN_ConnectEx - VCN_Connect with the handle's time-outs given from the
 * start.
 *
 * address        as for VCN_Connect.
 * request_ms     the TCP connect and the identity read each wait at most
 *                this long; a name lookup at most two thirds of it. Range
 *                and 0 as for VCN_SetTimeouts.
 * call_limit_ms  the whole connect (name lookup included) stays within this.
 *                Range and 0 as for VCN_SetTimeouts.
 *
 * The handle keeps both values for its calls, as if VCN_SetTimeouts had
 * been called. VCN_ConnectEx(address, 0, 0) is VCN_Connect(address, 0).
 * Returns a handle, or 0 with errno set as for VCN_Connect, and EINVAL also
 * for time-outs out of range or a call limit shorter than the request
 * time-out (nothing was sent).
 */
VCETHW_API uint32_t VCETHW_CALL VCN_ConnectEx(const char* address, uint32_t request_ms,
                                              uint32_t call_limit_ms);

/* ---- Version 2.2 ---------------------------------------------------------- */

/*
 * VCN_SetLock - turn the board's settings lock on or off.
 *
 * handle    a handle from VCN_Connect.
 * on        1 on, 0 off.
 *
 * While the lock is on and the setup window is closed, the board refuses
 * every change of its network settings, over Modbus (VCN_ChangeNetworking
 * returns EACCES) and by MAC (VCN_AssignByMac returns EACCES); it keeps the
 * lock with its network settings. The lock itself can be changed only while
 * the setup window is open (the first minutes after power-on). Off is the
 * power-on default of a new board, and then everything works as without it.
 * Returns 0 when the board took it.
 * Errors: EBADF; EINVAL for `on` other than 0 or 1 (nothing was sent);
 * EACCES the setup window is closed; EOPNOTSUPP the board has no lock;
 * others from the common list above.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_SetLock(uint32_t handle, uint32_t on);

/* ---- Version 2.3 ---------------------------------------------------------- */

/* What VCN_CheckAddress found (*use). */
#define VCN_ADDRESS_FREE 0      /* nobody answered for it (or only the keeper) */
#define VCN_ADDRESS_IN_USE 1    /* a device answered: its MAC is in mac */
#define VCN_ADDRESS_OWN 2       /* one of this computer's own addresses (not loopback) */
#define VCN_ADDRESS_NOT_HOST 3  /* the network or broadcast address of its subnet */
#define VCN_ADDRESS_UNCHECKED 4 /* no interface of this computer is on its subnet */

/* How long VCN_CheckAddress waits for an answer when the caller passes 0. */
#define VCN_CHECK_ADDRESS_TIMEOUT_MS 1000

/*
 * VCN_CheckAddress - whether an address is already in use on its segment,
 * before a board is given it.
 *
 * ip          strict dotted IPv4 text, the address to check.
 * keeper_mac  NULL, or the six-byte MAC of the board that may keep the
 *             address (the board being re-addressed): its own answer counts
 *             as free.
 * timeout_ms  how long to wait for an answer; 0 means
 *             VCN_CHECK_ADDRESS_TIMEOUT_MS (1 s); at most
 *             VCN_DISCOVER_MAX_TIMEOUT_MS.
 * use         receives one of the VCN_ADDRESS_* values.
 * mac         six bytes; receive the MAC that answered (VCN_ADDRESS_IN_USE,
 *             or VCN_ADDRESS_FREE when the keeper answered), zeros otherwise.
 *
 * Works without privileges, as an RFC 5227 probe but through the kernel:
 * on the interface whose subnet holds ip (up, not loopback, with ARP) it
 * sends one empty UDP datagram to ip port 9 (discard), so that the kernel
 * asks for the address with ARP, and reads the kernel's neighbour entry for
 * ip over rtnetlink (that one entry only, never the whole table: cheap with
 * a thousand boards on the segment; the call adds at most that entry to the
 * kernel's table and sends nothing else). An entry with a link-layer address
 * (reachable, stale, delay, probe or permanent) is a device that answered
 * now or lately: in use. No answer within timeout_ms, or an entry the kernel
 * marked failed, is free. Own addresses, the subnet's network and broadcast
 * addresses and addresses of no subnet of this computer are told at once,
 * with nothing sent (loopback addresses, 127.0.0.0/8, are on no segment:
 * VCN_ADDRESS_UNCHECKED). The call returns within timeout_ms (plus a few
 * milliseconds); "free" takes the whole wait, "in use" only as long as the
 * answer. A device that answers no ARP (or is off) cannot be seen.
 * Returns 0 with *use set.
 * Errors: EINVAL a malformed ip text, a NULL use or mac, or a time-out over
 * VCN_DISCOVER_MAX_TIMEOUT_MS (nothing was sent); ENOBUFS the kernel kept no
 * neighbour entry for ip (its table is full); other socket errors.
 */
VCETHW_API uint32_t VCETHW_CALL VCN_CheckAddress(const char* ip, const uint8_t* keeper_mac,
                                                 uint32_t timeout_ms, uint32_t* use, uint8_t* mac);

#ifdef __cplusplus
}
#endif

#endif
