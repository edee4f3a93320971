// The finder's window against the stand-in library, for reading its tree as
// assistive technology does: no broadcast leaves this program. Its first find
// waits until a line arrives on standard input, so that the reader sees the
// window while it searches.
#include "finder_window.h"
#include "stand_in_library.h"

#include <QApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <unistd.h>

namespace
{

VCN_BoardInfo board(uint8_t last, uint32_t ip, uint32_t gateway, uint32_t status)
{
    VCN_BoardInfo b{};
    b.size = sizeof b;
    b.product = 0x7720;
    b.version = 2;
    const uint8_t mac[6] = {0x02, 0x4b, 0x56, 0x00, 0x00, last};
    std::copy(mac, mac + 6, b.mac);
    b.ip = ip;
    b.mask = 0xFFFFFF00u;
    b.gateway = gateway;
    b.outputs = 0xFF;
    b.safe_byte = 0xFF;
    b.status = status;
    b.uptime_s = 59;
    return b;
}

uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvq-finder"));
    TStandInLibrary library;
    THostInterface eth0;
    eth0.Index = 2;
    eth0.Name = QStringLiteral("eth0");
    eth0.Ip = ip(198, 51, 100, 1);
    eth0.Mask = ip(255, 255, 255, 0);
    eth0.Gateway = ip(198, 51, 100, 254);
    library.interfaces = {eth0};
    library.boards = {
        board(0x0a, ip(198, 51, 100, 10), ip(198, 51, 100, 254), VCN_STATUS_SETUP_OPEN),
        board(0x05, ip(203, 0, 113, 5), 0, VCN_STATUS_SETUP_OPEN)};
    library.Hold();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64];
        if (read(STDIN_FILENO, line, sizeof line) <= 0)
            input.setEnabled(false);
        library.Release();
    });

    TFinderWindow window(&library);
    window.show();
    window.Find();
    const int status = app.exec();
    library.Release();
    return status;
}
