#pragma once

// Calls into the device network library as tests make them: timed, with
// errno kept, so a test can check the code and that the call returned
// promptly (or waited as long as it had to).
//
//   const TConnectResult c = TimedConnect(board.Address().toLatin1());
//   QVERIFY2(c.handle, strerror(c.error));
//   QCOMPARE(WriteByte(c.handle, 0x3C), 0u);

#include <QByteArray>

#include <cstdint>

struct TConnectResult {
    uint32_t handle; // 0 when the connect failed
    int error;       // errno after a failed connect, 0 otherwise
    qint64 elapsedMs;
};

struct TCallResult {
    uint32_t code; // 0 or an errno value
    qint64 elapsedMs;
};

TConnectResult TimedConnect(const QByteArray& address);

// Writes one byte to the outputs with VCN_DIO_WriteAll.
uint32_t WriteByte(uint32_t handle, uint8_t value);
TCallResult TimedWrite(uint32_t handle, uint8_t value);

// The codes a call returns when the connection broke or the peer went
// quiet: reset, broken pipe, aborted, timed out, not connected.
bool IsSocketError(uint32_t code);
