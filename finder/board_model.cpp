#include "board_model.h"

#include "row_text.h"

#include <QBrush>
#include <QColor>

TBoardModel::TBoardModel(QObject* parent) : QAbstractTableModel(parent) {}

void TBoardModel::SetBoards(std::vector<VCN_BoardInfo> found, QList<THostInterface> hosts)
{
    beginResetModel();
    boards = std::move(found);
    interfaces = std::move(hosts);
    reaches.clear();
    reaches.reserve(static_cast<qsizetype>(boards.size()));
    for (const VCN_BoardInfo& board : boards)
        reaches << Reach(board, interfaces);
    endResetModel();
}

void TBoardModel::SetAddress(int row, uint32_t ip, uint32_t mask, uint32_t gateway)
{
    VCN_BoardInfo& board = boards[static_cast<size_t>(row)];
    board.ip = ip;
    board.mask = mask;
    board.gateway = gateway;
    reaches[row] = Reach(board, interfaces);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

std::vector<uint32_t> TBoardModel::UsedAddresses() const
{
    std::vector<uint32_t> used;
    used.reserve(boards.size());
    for (const VCN_BoardInfo& board : boards)
        used.push_back(board.ip);
    return used;
}

QStringList TBoardModel::HeaderTexts()
{
    return {QStringLiteral("MAC"),     QStringLiteral("IP address"), QStringLiteral("Subnet mask"),
            QStringLiteral("Gateway"), QStringLiteral("Outputs"),    QStringLiteral("Setup window"),
            QStringLiteral("Lock"),    QStringLiteral("Uptime"),     QStringLiteral("Reachable"),
            QStringLiteral("Conflict")};
}

QStringList TBoardModel::RowTexts(int row) const
{
    QStringList texts;
    for (int column = 0; column < ColumnCount; ++column)
        texts << Text(row, column);
    return texts;
}

int TBoardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(boards.size());
}

int TBoardModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TBoardModel::Text(int row, int column) const
{
    const VCN_BoardInfo& board = Board(row);
    switch (column) {
    case MacColumn:
        return MacText(board.mac);
    case IpColumn:
        return Ipv4Text(board.ip);
    case MaskColumn:
        return Ipv4Text(board.mask);
    case GatewayColumn:
        return GatewayText(board.gateway);
    case OutputsColumn:
        return OutputsText(board.outputs);
    case SetupColumn:
        return SetupWindowText(board.status);
    case LockColumn:
        return LockText(board.status);
    case UptimeColumn:
        return UptimeText(board.uptime_s);
    case ReachColumn:
        return reaches[row].Text;
    case ConflictColumn:
        return (board.flags & VCN_FOUND_CONFLICT) ? QStringLiteral("conflict") : QString();
    default:
        return {};
    }
}

QVariant TBoardModel::SortKey(int row, int column) const
{
    const VCN_BoardInfo& board = Board(row);
    switch (column) {
    case MacColumn:
        return MacText(board.mac);
    case IpColumn:
        return board.ip;
    case MaskColumn:
        return board.mask;
    case GatewayColumn:
        return board.gateway;
    case OutputsColumn:
        return board.outputs;
    case UptimeColumn:
        return board.uptime_s;
    default:
        return Text(row, column);
    }
}

QString TBoardModel::ToolTip(int row, int column) const
{
    const VCN_BoardInfo& board = Board(row);
    if (column == ReachColumn)
        return reaches[row].Why;
    if (column == ConflictColumn && (board.flags & VCN_FOUND_CONFLICT))
        return QStringLiteral("Another reply disagreed for this MAC, or another board claims "
                              "this IP address: check the boards before assigning.");
    if (column == OutputsColumn)
        return OutputsToolTip(board.outputs);
    return {};
}

QVariant TBoardModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return Text(row, column);
    case SortRole:
        return SortKey(row, column);
    case OutputsRole:
        return column == OutputsColumn ? QVariant(Board(row).outputs) : QVariant();
    case Qt::ToolTipRole: {
        const QString tip = ToolTip(row, column);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
        if ((column == ConflictColumn && (Board(row).flags & VCN_FOUND_CONFLICT)) ||
            (column == ReachColumn && !reaches[row].Reachable))
            return QBrush(QColor(0xB0, 0x20, 0x20));
        return {};
    default:
        return {};
    }
}

QVariant TBoardModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < ColumnCount)
        return HeaderTexts().at(section);
    // The short headers keep all columns on a small screen; these say them in full.
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole) {
        switch (section) {
        case OutputsColumn:
            return QStringLiteral("The output byte as outpad shows it; a lit square is an "
                                  "output that is on (IDO 0 first)");
        case SetupColumn:
            return QStringLiteral("Whether the board still takes an address by MAC (the first "
                                  "minutes after power-on)");
        case LockColumn:
            return QStringLiteral("The settings lock");
        case UptimeColumn:
            return QStringLiteral("Time since power-on");
        case ReachColumn:
            return QStringLiteral("Whether this computer can connect to the board");
        default:
            break;
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}
