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
 * TCP connect, identity check) stays within about two seconds.
 *
 * Errors common to the calls that talk to a board:
 *   EBADF         the handle is 0, unknown or already disconnected.
 *   ETIMEDOUT     the board did not answer within VCN_TIMEOUT_MS.
 *   ECONNRESET, EPIPE, ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ...
 *                 the socket's own error; the connection is lost and stays
 *                 lost: VCN_Disconnect the handle and connect again.
 *   EOPNOTSUPP    the board answered "illegal function" or "illegal data
 *                 address" (Modbus exceptions 1, 2).
 *   EINVAL        the board answered "illegal data value" (exception 3), or
 *                 the library refused the arguments before sending anything.
 *   EIO           "server device failure" (4), "negative acknowledge" (7),
 *                 "memory parity error" (8).
 *   EBUSY         "server device busy" (6) or "acknowledge" (5), or another
 *                 thread kept the handle busy for longer than two seconds.
 *   EHOSTUNREACH  "gateway path unavailable" (10), "gateway target failed to
 *                 respond" (11).
 *   EPROTO        the reply was not valid Modbus for the request (VCN_Connect
 *                 reports such a peer as ENODEV).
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
 *                 VCN_TIMEOUT_MS (also a name lookup that takes longer).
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

#ifdef __cplusplus
}
#endif

#endif
