#include "vcethw_finder_library.h"

#include "route_table.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace
{

// Room for every board a segment plausibly holds (as kvqctl find).
constexpr uint32_t MaxBoards = 4096;

} // namespace

uint32_t TVcethwFinderLibrary::Discover(std::vector<VCN_BoardInfo>* boards)
{
    std::vector<VCN_BoardInfo> found(MaxBoards);
    for (VCN_BoardInfo& board : found)
        board.size = sizeof board;
    uint32_t count = MaxBoards;
    const uint32_t code = VCN_Discover(nullptr, 0, found.data(), &count);
    found.resize(count < MaxBoards ? count : MaxBoards);
    if (code != 0 && code != EOVERFLOW && code != ENOBUFS)
        found.clear();
    *boards = std::move(found);
    return code;
}

uint32_t TVcethwFinderLibrary::Assign(const uint8_t mac[6], const QString& ip, const QString& mask,
                                      const QString& gateway)
{
    return VCN_AssignByMac(nullptr, mac, ip.toLatin1().constData(), mask.toLatin1().constData(),
                           gateway.toLatin1().constData(), 0);
}

TAddressAnswer TVcethwFinderLibrary::CheckAddress(const QString& ip, const uint8_t keeper[6])
{
    TAddressAnswer answer;
    answer.Code =
        VCN_CheckAddress(ip.toLatin1().constData(), keeper, 0, &answer.Use, answer.Mac.data());
    return answer;
}

QList<THostInterface> TVcethwFinderLibrary::Interfaces()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    const QHash<QString, uint32_t> gateways =
        routes.open(QIODevice::ReadOnly) ? DefaultGateways(QString::fromLatin1(routes.readAll()))
                                         : QHash<QString, uint32_t>();
    QList<THostInterface> interfaces;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return interfaces;
    // The same interfaces as the library broadcasts on: up, broadcast, not loopback.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask == nullptr || !(entry->ifa_flags & IFF_UP) ||
            !(entry->ifa_flags & IFF_BROADCAST) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        THostInterface host;
        host.Name = QString::fromLocal8Bit(entry->ifa_name);
        host.Index = if_nametoindex(entry->ifa_name);
        host.Ip = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        host.Mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        host.Gateway = gateways.value(host.Name, 0);
        interfaces << host;
    }
    freeifaddrs(list);
    return interfaces;
}
