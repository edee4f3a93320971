#pragma once

// Reads a board's (or the emulator's) state back over Modbus/TCP with
// libmodbus, independently of the device network library, so tests can
// check what a VCN_* call really did.
//
//   TBoardSnapshot board;
//   QString why;
//   QVERIFY2(ReadBoard(emulator.Host(), emulator.Port(), &board, &why), qPrintable(why));
//   QCOMPARE(board.outputs, 0x7E);
//   QCOMPARE(DottedIPv4(board.ip), QString("127.0.0.2"));

#include <QString>
#include <QtGlobal>

struct TBoardSnapshot {
    quint8 outputs = 0; // coil n = bit n
    quint32 ip = 0;     // host byte order, first octet in the high byte
    quint32 mask = 0;
    quint32 gateway = 0;
    // Holding registers 0x110 and 0x111, when the board has them (version 2).
    bool hasWatchdog = false;
    quint16 watchdogUnits = 0; // 100 ms each
    quint16 safeByte = 0;
};

// Connects to host:port (time-out 1 s), reads coils 0..7, holding registers
// 0x100..0x105 and, where present, 0x110..0x111, disconnects. False with
// `error` set on failure; *snapshot is then untouched.
bool ReadBoard(const QString& host, quint16 port, TBoardSnapshot* snapshot,
               QString* error = nullptr);

// Writes the output byte (coils 0..7, one FC15) as a third-party Modbus tool
// would. False with `error` set on failure.
bool WriteBoardOutputs(const QString& host, quint16 port, quint8 value, QString* error = nullptr);

// "a.b.c.d" for an address in host byte order.
QString DottedIPv4(quint32 address);
