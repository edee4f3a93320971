#pragma once

#include "host_interface.h"
#include "reachability.h"
#include "vcethw.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include <vector>

// The boards of the last find, one row each, with what the computer can do
// with them. Display texts are what Ctrl+C copies; SortRole gives numbers
// where the text would sort wrongly (addresses, uptime).
class TBoardModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum TColumn {
        MacColumn,
        IpColumn,
        MaskColumn,
        GatewayColumn,
        OutputsColumn,
        SetupColumn,
        LockColumn,
        UptimeColumn,
        ReachColumn,
        ConflictColumn,
        ColumnCount
    };
    static constexpr int SortRole = Qt::UserRole;
    static constexpr int OutputsRole = Qt::UserRole + 1; // the raw byte, for the indicators

    explicit TBoardModel(QObject* parent = nullptr);

    void SetBoards(std::vector<VCN_BoardInfo> boards, QList<THostInterface> interfaces);
    // After an assign: the board's new settings, its reachability worked out again.
    void SetAddress(int row, uint32_t ip, uint32_t mask, uint32_t gateway);

    const VCN_BoardInfo& Board(int row) const { return boards[static_cast<size_t>(row)]; }
    const TReach& Reachability(int row) const { return reaches[row]; }
    const QList<THostInterface>& Interfaces() const { return interfaces; }
    // The addresses the found boards hold, for a free-address suggestion.
    std::vector<uint32_t> UsedAddresses() const;

    static QStringList HeaderTexts();
    QStringList RowTexts(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QString Text(int row, int column) const;
    QVariant SortKey(int row, int column) const;
    QString ToolTip(int row, int column) const;

    std::vector<VCN_BoardInfo> boards;
    QList<TReach> reaches;
    QList<THostInterface> interfaces;
};
