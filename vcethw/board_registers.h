/* The board's Modbus register map, shared by the library and the emulator so
 * that both sides agree by construction. See docs/network.md. */
#ifndef VCETHW_BOARD_REGISTERS_H
#define VCETHW_BOARD_REGISTERS_H

#define VCN_UNIT_ID 1

/* Input registers */
#define VCN_REG_PRODUCT 0x0000 /* product code */
#define VCN_REG_VERSION 0x0001 /* protocol version */
#define VCN_PRODUCT_CODE 0x7720
#define VCN_PROTOCOL_VERSION 2     /* what the emulator speaks */
#define VCN_PROTOCOL_VERSION_MIN 1 /* oldest a client accepts */

/* Version 2: MAC (three words, first octets in the first), status, uptime */
#define VCN_REG_MAC 0x0002
#define VCN_REG_STATUS 0x0005
#define VCN_REG_UPTIME_HIGH 0x0006
#define VCN_REG_INFO_COUNT 8 /* input registers 0..7 */
#define VCN_STATUS_WATCHDOG_TRIPPED 0x0001
#define VCN_STATUS_SETUP_OPEN 0x0002
#define VCN_STATUS_LOCKED 0x0004  /* the settings lock is on and the window closed */
#define VCN_STATUS_LOCK_ON 0x0008 /* the settings lock is on */

/* Coils: output IDO n is coil n */
#define VCN_COIL_FIRST 0x0000
#define VCN_COIL_COUNT 8

/* Holding registers: IP, mask, gateway as high/low 16-bit halves, then the
 * apply key. The key makes a settings write all-or-nothing. */
#define VCN_REG_NET_FIRST 0x0100
#define VCN_REG_IP_HIGH 0x0100
#define VCN_REG_MASK_HIGH 0x0102
#define VCN_REG_GATEWAY_HIGH 0x0104
#define VCN_REG_APPLY_KEY 0x0106
#define VCN_REG_NET_COUNT 7
#define VCN_APPLY_KEY 0xA5A5

/* Version 2: watchdog time-out in 100 ms units (0 = off, at most 600) and
 * the safe output byte it applies when it trips. */
#define VCN_REG_WATCHDOG 0x0110
#define VCN_REG_SAFE_BYTE 0x0111
#define VCN_WATCHDOG_UNIT_MS 100
#define VCN_WATCHDOG_MAX_UNITS 600

/* Version 2, second revision: the settings lock (0 off, 1 on), changed only
 * while the setup window is open. While on with the window closed, settings
 * writes get exception 1 (illegal function) and assigns status 2. */
#define VCN_REG_LOCK 0x0112

#endif
