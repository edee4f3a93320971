#include "reachability.h"

#include "row_text.h"

namespace
{

bool SameSubnet(uint32_t a, uint32_t b, uint32_t mask)
{
    return mask != 0 && (a & mask) == (b & mask);
}

} // namespace

int HeardOn(const VCN_BoardInfo& board, const QList<THostInterface>& interfaces)
{
    for (int i = 0; i < interfaces.size(); ++i)
        if (board.if_index != 0 && interfaces[i].Index == board.if_index)
            return i;
    for (int i = 0; i < interfaces.size(); ++i)
        if (SameSubnet(board.ip, interfaces[i].Ip, interfaces[i].Mask))
            return i;
    return interfaces.size() == 1 ? 0 : -1;
}

TReach Reach(const VCN_BoardInfo& board, const QList<THostInterface>& interfaces)
{
    TReach reach;
    reach.Interface = HeardOn(board, interfaces);
    const QString boardNet = SubnetText(board.ip, board.mask);
    for (const THostInterface& host : interfaces) {
        if (SameSubnet(board.ip, host.Ip, host.Mask) && SameSubnet(host.Ip, board.ip, board.mask)) {
            reach.Reachable = true;
            reach.Text = QStringLiteral("yes");
            return reach;
        }
    }
    reach.Text = QStringLiteral("other subnet");
    if (reach.Interface < 0) {
        reach.Why = QStringLiteral("The board is in %1, which no interface of this computer is in. "
                                   "Give it an address in one of this computer's subnets.")
                        .arg(boardNet);
        return reach;
    }
    const THostInterface& host = interfaces[reach.Interface];
    const QString hostNet = SubnetText(host.Ip, host.Mask);
    if (SameSubnet(board.ip, host.Ip, host.Mask))
        reach.Why = QStringLiteral("The board's mask puts it in %1, which does not hold this "
                                   "computer's %2 (%3): it would send its answers to its gateway. "
                                   "Give it the mask of %4.")
                        .arg(boardNet, Ipv4Text(host.Ip), host.Name, hostNet);
    else
        reach.Why = QStringLiteral("The board is in %1, but this computer's %2 is in %3: it was "
                                   "heard by broadcast only. Use Assign address to give it an "
                                   "address in %3.")
                        .arg(boardNet, host.Name, hostNet);
    return reach;
}
