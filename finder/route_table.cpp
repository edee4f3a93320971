#include "route_table.h"

#include <QStringList>

QHash<QString, uint32_t> DefaultGateways(const QString& routeFile)
{
    QHash<QString, uint32_t> gateways;
    const QStringList lines = routeFile.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (fields.size() < 8)
            continue;
        bool destOk = false, gatewayOk = false, maskOk = false;
        const uint32_t destination = fields[1].trimmed().toUInt(&destOk, 16);
        const uint32_t gateway = fields[2].trimmed().toUInt(&gatewayOk, 16);
        const uint32_t mask = fields[7].trimmed().toUInt(&maskOk, 16);
        if (!destOk || !gatewayOk || !maskOk || destination != 0 || mask != 0 || gateway == 0)
            continue;
        const QString name = fields[0].trimmed();
        if (gateways.contains(name))
            continue; // the first default route wins, as the kernel's order has it
        // Little-endian in the file: the first octet is the lowest byte.
        gateways.insert(name, (gateway & 0xFF) << 24 | (gateway & 0xFF00) << 8 |
                                  (gateway & 0xFF0000) >> 8 | gateway >> 24);
    }
    return gateways;
}
