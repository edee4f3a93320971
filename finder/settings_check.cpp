#include "settings_check.h"

#include "net_parse.h"

#include <cstdint>

namespace
{

bool Dotted(const QString& text, uint32_t* value)
{
    return text.size() <= 15 && vcn_parse_ipv4(text.toLatin1().constData(), value) == 0;
}

} // namespace

QString SettingsProblem(const QString& ip, const QString& mask, const QString& gateway)
{
    uint32_t ipValue = 0, maskValue = 0, gatewayValue = 0;
    if (!Dotted(ip, &ipValue))
        return QStringLiteral("The IP address must be four numbers 0 to 255 with dots, "
                              "e.g. 192.168.1.174.");
    if (!Dotted(mask, &maskValue))
        return QStringLiteral(
            "The subnet mask must be four numbers with dots, e.g. 255.255.255.0.");
    if (!Dotted(gateway, &gatewayValue))
        return QStringLiteral("The gateway must be four numbers with dots; 0.0.0.0 means none.");
    uint32_t parsed[3];
    if (vcn_parse_network(ip.toLatin1().constData(), mask.toLatin1().constData(),
                          gateway.toLatin1().constData(), &parsed[0], &parsed[1], &parsed[2]) == 0)
        return {};
    // Only the combined check failed: tell which rule, the same as the library's.
    if (vcn_check_network(0x0A000001u, maskValue, 0) != 0)
        return QStringLiteral("The subnet mask must be ones followed by zeros, e.g. 255.255.255.0, "
                              "and leave room for hosts.");
    if (vcn_check_network(ipValue, maskValue, 0) != 0)
        return QStringLiteral("The IP address cannot be a board's: not 0.0.0.0, multicast, or "
                              "the network or broadcast address of its subnet.");
    return QStringLiteral("The gateway must be 0.0.0.0 (none) or another address in the "
                          "board's subnet.");
}
