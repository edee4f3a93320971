#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

// The default gateways of /proc/net/route: interface name to gateway (host
// byte order). The file holds addresses as little-endian hexadecimal; lines
// that are not a default route with a gateway are skipped.
QHash<QString, uint32_t> DefaultGateways(const QString& routeFile);
