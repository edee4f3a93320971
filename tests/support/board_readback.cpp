#include "board_readback.h"

#include "board_registers.h"

#include <modbus.h>

#include <cerrno>
#include <cstring>

bool ReadBoard(const QString& host, quint16 port, TBoardSnapshot* snapshot, QString* error)
{
    auto fail = [&](const char* step) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(step),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    modbus_t* ctx = modbus_new_tcp(host.toLatin1().constData(), port);
    if (ctx == nullptr)
        return fail("modbus_new_tcp");
    modbus_set_slave(ctx, VCN_UNIT_ID);
    modbus_set_response_timeout(ctx, 1, 0);
    bool ok = false;
    uint8_t bits[VCN_COIL_COUNT] = {};
    uint16_t registers[6] = {};
    if (modbus_connect(ctx) != 0) {
        fail("connect");
    } else if (modbus_read_bits(ctx, VCN_COIL_FIRST, VCN_COIL_COUNT, bits) != VCN_COIL_COUNT) {
        fail("read coils");
    } else if (modbus_read_registers(ctx, VCN_REG_NET_FIRST, 6, registers) != 6) {
        fail("read holding registers");
    } else {
        snapshot->outputs = 0;
        for (int n = 0; n < VCN_COIL_COUNT; ++n)
            snapshot->outputs |= static_cast<quint8>((bits[n] ? 1u : 0u) << n);
        snapshot->ip = quint32(registers[0]) << 16 | registers[1];
        snapshot->mask = quint32(registers[2]) << 16 | registers[3];
        snapshot->gateway = quint32(registers[4]) << 16 | registers[5];
        ok = true;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return ok;
}

QString DottedIPv4(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}
