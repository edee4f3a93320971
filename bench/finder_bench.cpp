// finder_bench: how long the finder's table takes to fill with N found
// boards and to sort them by a column, without a network (the model and its
// sort proxy as the window uses them, offscreen).
//
//   QT_QPA_PLATFORM=offscreen finder_bench [--runs N]
//
// Prints, for 1,000 and 10,000 boards, the median and 99th percentile of a
// fill (the model reset and the proxy's first sort by address) and of a sort
// by uptime. Target: both within a frame (16 ms) at 1,000 boards.
#include "board_model.h"
#include "sample_stats.h"

#include <QApplication>
#include <QSortFilterProxyModel>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

std::vector<VCN_BoardInfo> Boards(uint32_t count)
{
    std::vector<VCN_BoardInfo> boards(count);
    for (uint32_t i = 0; i < count; ++i) {
        VCN_BoardInfo& board = boards[i];
        board.size = sizeof board;
        // Scattered over 198.18.0.0/15 so that the sort has work to do.
        board.ip = 0xC6120000u + ((i * 7919u) % 131070u) + 1;
        board.mask = 0xFFFE0000u;
        board.mac[0] = 0x02;
        board.mac[4] = static_cast<uint8_t>(i >> 8);
        board.mac[5] = static_cast<uint8_t>(i);
        board.uptime_s = (i * 104729u) % 86400u;
        board.status = VCN_STATUS_SETUP_OPEN;
    }
    return boards;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int runs = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    THostInterface host;
    host.Index = 2;
    host.Name = QStringLiteral("eth0");
    host.Ip = 0xC6120001u;
    host.Mask = 0xFFFE0000u;
    for (uint32_t count : {1000u, 10000u}) {
        const std::vector<VCN_BoardInfo> boards = Boards(count);
        TSampleStats fill, sort;
        for (int run = 0; run < runs; ++run) {
            TBoardModel model;
            QSortFilterProxyModel proxy;
            proxy.setSourceModel(&model);
            proxy.setSortRole(TBoardModel::SortRole);
            proxy.sort(TBoardModel::IpColumn);
            double start = NowMicroseconds();
            model.SetBoards(boards, {host});
            (void)proxy.index(0, 0).data();
            fill.Add((NowMicroseconds() - start) / 1000);
            start = NowMicroseconds();
            proxy.sort(TBoardModel::UptimeColumn, Qt::DescendingOrder);
            (void)proxy.index(0, 0).data();
            sort.Add((NowMicroseconds() - start) / 1000);
        }
        std::printf("%5u boards: fill median %.2f ms, p99 %.2f ms; sort median %.2f ms, p99 %.2f "
                    "ms (%d runs)\n",
                    count, fill.Median(), fill.P99(), sort.Median(), sort.P99(), runs);
    }
    return 0;
}
