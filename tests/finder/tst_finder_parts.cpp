/*
 * Checks the finder's plain functions for texts, subnets, suggested addresses, settings, program
 * lookup and routes, with no window and no network. Values go in as arguments and the result is
 * compared at once, so the tests share no state and their order does not matter. Where a test has
 * many cases, the slot ending in _data fills a table first, and QtTest then runs the slot of the
 * same name once per row, fetching the columns by name. The small builders below make the
 * addresses, interfaces and boards that the rows need.
 */
#include "address_suggestion.h"
#include "copy_text.h"
#include "program_lookup.h"
#include "reachability.h"
#include "route_table.h"
#include "row_text.h"
#include "settings_check.h"
#include "status_text.h"

#include <QtTest>

#include <cerrno>

namespace
{

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

// A gateway of 0 stands for none, which is what most rows want.
THostInterface Host(uint32_t index, const char* name, uint32_t ip, uint32_t mask,
                    uint32_t gateway = 0)
{
    THostInterface host;
    host.Index = index;
    host.Name = QString::fromLatin1(name);
    host.Ip = ip;
    host.Mask = mask;
    host.Gateway = gateway;
    return host;
}

// The struct starts zeroed, so a field that a test does not set reads as 0. An ifIndex of 0 means
// that the interface is unknown, which heardOn() relies on.
VCN_BoardInfo Board(uint32_t ip, uint32_t mask, uint32_t ifIndex = 0)
{
    VCN_BoardInfo board{};
    board.size = sizeof board;
    board.ip = ip;
    board.mask = mask;
    board.if_index = ifIndex;
    return board;
}

const uint32_t Mask24 = Ip(255, 255, 255, 0);
const uint32_t Mask16 = Ip(255, 255, 0, 0);

} // namespace

// QtTest finds the tests through the private slots, so a new test must be declared here to run. A
// slot ending in _data is not a test itself: its name must match the test it feeds, and its
// columns must have the names and types that the test fetches.
class tst_FinderParts : public QObject
{
    Q_OBJECT
private slots:
    void rowTexts();
    void uptimeText_data();
    void uptimeText();
    void lockText_data();
    void lockText();
    void reach_data();
    void reach();
    void heardOn_data();
    void heardOn();
    void suggestAddress_data();
    void suggestAddress();
    void suggestSettings_data();
    void suggestSettings();
    void settingsProblem_data();
    void settingsProblem();
    void copyText();
    void findProgram_data();
    void findProgram();
    void programArguments();
    void defaultGateways();
    void findStatusText_data();
    void findStatusText();
    void assignResultText_data();
    void assignResultText();
};

void tst_FinderParts::rowTexts()
{
    const uint8_t mac[6] = {0x02, 0x4b, 0x56, 0x00, 0x00, 0x0a};
    QCOMPARE(MacText(mac), QStringLiteral("02:4b:56:00:00:0a"));
    QCOMPARE(Ipv4Text(Ip(198, 51, 100, 10)), QStringLiteral("198.51.100.10"));
    QCOMPARE(GatewayText(0), QStringLiteral("none"));
    QCOMPARE(GatewayText(Ip(198, 51, 100, 254)), QStringLiteral("198.51.100.254"));
    QCOMPARE(OutputsText(0x7E), QStringLiteral("7E"));
    QCOMPARE(OutputsText(0x05), QStringLiteral("05"));
    // An output is on when its bit is 0. 0x7E is 0111 1110 in binary, so bits 0 and 7 are clear
    // and those two outputs are on; 0xFF has no clear bit, so nothing is on.
    QCOMPARE(OutputsToolTip(0x7E), QStringLiteral("On: IDO 0, IDO 7"));
    QCOMPARE(OutputsToolTip(0xFF), QStringLiteral("All off"));
    QCOMPARE(SetupWindowText(VCN_STATUS_SETUP_OPEN), QStringLiteral("open"));
    // Only the setup bit counts for this text: another status bit alone still gives "closed".
    QCOMPARE(SetupWindowText(VCN_STATUS_WATCHDOG_TRIPPED), QStringLiteral("closed"));
    QCOMPARE(SubnetText(Ip(203, 0, 113, 5), Mask24), QStringLiteral("203.0.113.0/24"));
    // The mask is not on a byte boundary: 2 and 252 share no bits, so the third number becomes 0,
    // and the 22 ones of the mask give the /22.
    QCOMPARE(SubnetText(Ip(10, 1, 2, 3), Ip(255, 255, 252, 0)), QStringLiteral("10.1.0.0/22"));
}

// Hours have no leading zero, while minutes and seconds have two digits. The day part appears only
// from 86400 seconds on, so 86399 is the last value without it.
void tst_FinderParts::uptimeText_data()
{
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "0:00:00";
    QTest::newRow("under a minute") << 59u << "0:00:59";
    QTest::newRow("hours") << 7500u << "2:05:00";
    QTest::newRow("just under a day") << 86399u << "23:59:59";
    // 90061 is 86400 + 3600 + 60 + 1: one of each unit, so a mixed-up unit would show.
    QTest::newRow("a day and more") << 90061u << "1 d 1:01:01";
    // 46 days are 3974400 seconds; the 25600 left over are 7 hours, 6 minutes and 40 seconds.
    QTest::newRow("many days") << 4000000u << "46 d 7:06:40";
}

void tst_FinderParts::uptimeText()
{
    QFETCH(uint, seconds);
    QFETCH(QString, text);
    QCOMPARE(UptimeText(seconds), text);
}

void tst_FinderParts::lockText_data()
{
    QTest::addColumn<uint>("status");
    QTest::addColumn<QString>("text");
    // An open setup window means nothing for the lock while the lock itself is off, so the text
    // stays a plain "off".
    QTest::newRow("off") << uint(VCN_STATUS_SETUP_OPEN) << "off";
    QTest::newRow("on, window closed") << uint(VCN_STATUS_LOCK_ON | VCN_STATUS_LOCKED) << "on";
    QTest::newRow("on, window open")
        << uint(VCN_STATUS_LOCK_ON | VCN_STATUS_SETUP_OPEN) << "on (open for setup)";
}

void tst_FinderParts::lockText()
{
    QFETCH(uint, status);
    QFETCH(QString, text);
    QCOMPARE(LockText(status), text);
}

// A board counts as reachable only if both sides agree: the computer's subnet must hold the board,
// and the board's own mask must hold the computer. The rows break one side at a time, as each has
// its own explanation.
void tst_FinderParts::reach_data()
{
    QTest::addColumn<uint>("boardIp");
    QTest::addColumn<uint>("boardMask");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("same subnet") << Ip(198, 51, 100, 10) << Mask24 << true << "yes"
                                 << "";
    QTest::newRow("wider board mask still holds the computer")
        << Ip(198, 51, 100, 10) << Mask16 << true << "yes"
        << "";
    QTest::newRow("other subnet")
        << Ip(203, 0, 113, 5) << Mask24 << false << "other subnet"
        << "The board is in 203.0.113.0/24, but this computer's eth0 is in 198.51.100.0/24: it "
           "was heard by broadcast only. Use Assign address to give it an address in "
           "198.51.100.0/24.";
    // The computer's /24 holds .200, but the board's /25 runs from .128 to .255 and leaves .1 out,
    // so the answers would not come back directly.
    QTest::newRow("narrow board mask leaves the computer out")
        << Ip(198, 51, 100, 200) << Ip(255, 255, 255, 128) << false << "other subnet"
        << "The board's mask puts it in 198.51.100.128/25, which does not hold this computer's "
           "198.51.100.1 (eth0): it would send its answers to its gateway. Give it the mask of "
           "198.51.100.0/24.";
}

void tst_FinderParts::reach()
{
    QFETCH(uint, boardIp);
    QFETCH(uint, boardMask);
    QFETCH(bool, reachable);
    QFETCH(QString, text);
    QFETCH(QString, why);
    // The interface has system index 2, the same as the board's if_index below, but it is at
    // position 0 in the list. Interface in the result is the list position.
    const QList<THostInterface> hosts{Host(2, "eth0", Ip(198, 51, 100, 1), Mask24)};
    const TReach result = Reach(Board(boardIp, boardMask, 2), hosts);
    QCOMPARE(result.Reachable, reachable);
    QCOMPARE(result.Text, text);
    QCOMPARE(result.Why, why);
    QCOMPARE(result.Interface, 0);
}

// The expected number is a position in the list of hosts, not a system index: eth0 is 0 and eth1
// is 1, while -1 means that it cannot be told.
void tst_FinderParts::heardOn_data()
{
    QTest::addColumn<uint>("boardIp");
    QTest::addColumn<uint>("ifIndex");
    QTest::addColumn<int>("interface");
    QTest::newRow("by if_index, whatever the subnet") << Ip(203, 0, 113, 5) << 7u << 1;
    QTest::newRow("if_index unknown: by subnet") << Ip(192, 0, 2, 9) << 0u << 1;
    // With no index, no matching subnet and two candidates there is nothing to choose by, so the
    // answer is -1 and not a guess.
    QTest::newRow("if_index unknown, no subnet, two interfaces") << Ip(203, 0, 113, 5) << 0u << -1;
    QTest::newRow("if_index of no listed interface: by subnet") << Ip(198, 51, 100, 3) << 9u << 0;
}

void tst_FinderParts::heardOn()
{
    QFETCH(uint, boardIp);
    QFETCH(uint, ifIndex);
    QFETCH(int, interface);
    const QList<THostInterface> hosts{Host(2, "eth0", Ip(198, 51, 100, 1), Mask24),
                                      Host(7, "eth1", Ip(192, 0, 2, 1), Mask24)};
    QCOMPARE(HeardOn(Board(boardIp, Mask24, ifIndex), hosts), interface);
    // One interface only: every board was heard there.
    QCOMPARE(HeardOn(Board(Ip(203, 0, 113, 5), Mask24), {hosts[0]}), 0);
}

void tst_FinderParts::suggestAddress_data()
{
    QTest::addColumn<uint>("hostIp");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("gateway");
    QTest::addColumn<QList<uint>>("used");
    QTest::addColumn<QString>("suggested");
    QTest::newRow("lowest free after the computer")
        << Ip(198, 51, 100, 1) << Mask24 << 0u << QList<uint>{Ip(198, 51, 100, 10)}
        << "198.51.100.2";
    // Here .1 is the gateway, .2 and .3 are boards and .5 is the computer. The answer .4 is below
    // the computer's own address, so the search must begin at the start of the subnet.
    QTest::newRow("skips boards and the gateway")
        << Ip(198, 51, 100, 5) << Mask24 << Ip(198, 51, 100, 1)
        << QList<uint>{Ip(198, 51, 100, 2), Ip(198, 51, 100, 3)} << "198.51.100.4";
    QTest::newRow("boards of other subnets do not count")
        << Ip(198, 51, 100, 1) << Mask24 << 0u << QList<uint>{Ip(203, 0, 113, 2)} << "198.51.100.2";
    // A /30 has four addresses, of which .0 is the network and .3 the broadcast address. The
    // computer has .1 and a board has .2, so nothing is free.
    QTest::newRow("/30 full") << Ip(198, 51, 100, 1) << Ip(255, 255, 255, 252) << 0u
                              << QList<uint>{Ip(198, 51, 100, 2)} << "0.0.0.0";
    QTest::newRow("/31 has no host addresses")
        << Ip(198, 51, 100, 0) << Ip(255, 255, 255, 254) << 0u << QList<uint>{} << "0.0.0.0";
    // A /29 ends at .7, its broadcast address. With .1 to .5 taken, the last host address .6 must
    // still be found, but the search may go no further.
    QTest::newRow("never the broadcast address")
        << Ip(198, 51, 100, 1) << Ip(255, 255, 255, 248) << 0u
        << QList<uint>{Ip(198, 51, 100, 2), Ip(198, 51, 100, 3), Ip(198, 51, 100, 4),
                       Ip(198, 51, 100, 5)}
        << "198.51.100.6";
}

void tst_FinderParts::suggestAddress()
{
    QFETCH(uint, hostIp);
    QFETCH(uint, mask);
    QFETCH(uint, gateway);
    QFETCH(QList<uint>, used);
    QFETCH(QString, suggested);
    // The test table holds a QList, so the addresses are copied into the vector that is handed to
    // SuggestAddress().
    const std::vector<uint32_t> usedAddresses(used.begin(), used.end());
    QCOMPARE(Ipv4Text(SuggestAddress(Host(2, "eth0", hostIp, mask, gateway), usedAddresses)),
             suggested);
}

void tst_FinderParts::suggestSettings_data()
{
    QTest::addColumn<uint>("gateway");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gatewayText");
    QTest::newRow("gateway in the subnet") << Ip(198, 51, 100, 254) << "198.51.100.2"
                                           << "255.255.255.0"
                                           << "198.51.100.254";
    QTest::newRow("no gateway") << 0u << "198.51.100.2"
                                << "255.255.255.0"
                                << "0.0.0.0";
    QTest::newRow("gateway outside the subnet") << Ip(192, 0, 2, 1) << "198.51.100.2"
                                                << "255.255.255.0"
                                                << "0.0.0.0";
}

void tst_FinderParts::suggestSettings()
{
    QFETCH(uint, gateway);
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gatewayText);
    const TSuggestedSettings settings =
        SuggestSettings(Host(2, "eth0", Ip(198, 51, 100, 1), Mask24, gateway), {});
    QCOMPARE(settings.Ip, ip);
    QCOMPARE(settings.Mask, mask);
    QCOMPARE(settings.Gateway, gatewayText);
}

// An empty problem text means that the settings are good. The bad rows have one fault each, so the
// expected text does not depend on which field is checked first.
void tst_FinderParts::settingsProblem_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("problem");
    QTest::newRow("good") << "198.51.100.2"
                          << "255.255.255.0"
                          << "198.51.100.254"
                          << "";
    QTest::newRow("good without gateway") << "198.51.100.2"
                                          << "255.255.255.0"
                                          << "0.0.0.0"
                                          << "";
    QTest::newRow("ip not dotted")
        << "198.51.100"
        << "255.255.255.0"
        << "0.0.0.0"
        << "The IP address must be four numbers 0 to 255 with dots, e.g. 192.168.1.174.";
    // "02" is refused rather than read as 2, since some parsers take a leading zero as octal.
    QTest::newRow("leading zero") << "198.51.100.02"
                                  << "255.255.255.0"
                                  << "0.0.0.0"
                                  << "The IP address must be four numbers 0 to 255 with dots, "
                                     "e.g. 192.168.1.174.";
    QTest::newRow("mask not dotted")
        << "198.51.100.2"
        << "/24"
        << "0.0.0.0"
        << "The subnet mask must be four numbers with dots, e.g. 255.255.255.0.";
    // An empty field is not the same as no gateway: that must be written as 0.0.0.0.
    QTest::newRow("gateway empty")
        << "198.51.100.2"
        << "255.255.255.0"
        << ""
        << "The gateway must be four numbers with dots; 0.0.0.0 means none.";
    QTest::newRow("mask with a hole")
        << "198.51.100.2"
        << "255.0.255.0"
        << "0.0.0.0"
        << "The subnet mask must be ones followed by zeros, e.g. 255.255.255.0, and leave room "
           "for hosts.";
    QTest::newRow("broadcast address")
        << "198.51.100.255"
        << "255.255.255.0"
        << "0.0.0.0"
        << "The IP address cannot be a board's: not 0.0.0.0, multicast, or the network or "
           "broadcast address of its subnet.";
    QTest::newRow("multicast") << "224.0.0.5"
                               << "255.255.255.0"
                               << "0.0.0.0"
                               << "The IP address cannot be a board's: not 0.0.0.0, multicast, "
                                  "or the network or broadcast address of its subnet.";
    QTest::newRow("gateway in another subnet")
        << "198.51.100.2"
        << "255.255.255.0"
        << "192.0.2.1"
        << "The gateway must be 0.0.0.0 (none) or another address in the board's subnet.";
    QTest::newRow("gateway is the board")
        << "198.51.100.2"
        << "255.255.255.0"
        << "198.51.100.2"
        << "The gateway must be 0.0.0.0 (none) or another address in the board's subnet.";
}

void tst_FinderParts::settingsProblem()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, problem);
    QCOMPARE(SettingsProblem(ip, mask, gateway), problem);
}

// Tabs separate cells and line breaks end rows, so the same characters inside a cell must become
// spaces, or a pasted table would shift. The last row ends with a line break too, and a table
// without rows still gives its header.
void tst_FinderParts::copyText()
{
    QCOMPARE(CopyText({QStringLiteral("MAC"), QStringLiteral("IP address")},
                      {{QStringLiteral("02:4b:56:00:00:0a"), QStringLiteral("198.51.100.10")},
                       {QStringLiteral("a\tb"), QStringLiteral("c\nd")}}),
             QStringLiteral("MAC\tIP address\n02:4b:56:00:00:0a\t198.51.100.10\na b\tc d\n"));
    QCOMPARE(CopyText({QStringLiteral("MAC")}, {}), QStringLiteral("MAC\n"));
}

// The order of search is: the installed name beside the finder, the build name in the same folder,
// the build name in a sibling folder called after it, then the installed name along the PATH. Rows
// with several files present show which one wins.
void tst_FinderParts::findProgram_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("found");
    QTest::newRow("installed beside the finder")
        << QStringList{"/usr/bin/kvq-settings", "/usr/bin/settings", "/opt/kvq/kvq-settings"}
        << "/usr/bin/kvq-settings";
    QTest::newRow("build tree: same bin folder")
        << QStringList{"/usr/bin/settings", "/usr/settings/settings"} << "/usr/bin/settings";
    QTest::newRow("build tree: sibling folder")
        << QStringList{"/usr/settings/settings", "/opt/kvq/kvq-settings"}
        << "/usr/settings/settings";
    QTest::newRow("PATH, in its order")
        << QStringList{"/usr/local/bin/kvq-settings", "/opt/kvq/kvq-settings"}
        << "/opt/kvq/kvq-settings";
    // "settings" is too general a name to take from the PATH, where it could be some other
    // program, so only the two places near the finder accept it.
    QTest::newRow("PATH never gives the build name") << QStringList{"/opt/kvq/settings"} << "";
    QTest::newRow("nowhere") << QStringList{} << "";
}

void tst_FinderParts::findProgram()
{
    QFETCH(QStringList, present);
    QFETCH(QString, found);
    const TProgramNames names{QStringLiteral("kvq-settings"), QStringLiteral("settings")};
    // The last argument replaces the look at the disk: a file exists if the row lists it, so the
    // test does not depend on what is installed.
    QCOMPARE(FindProgram(names, QStringLiteral("/usr/bin"),
                         {QStringLiteral("/opt/kvq"), QStringLiteral("/usr/local/bin")},
                         [&](const QString& file) { return present.contains(file); }),
             found);
}

void tst_FinderParts::programArguments()
{
    QCOMPARE(OutpadArguments(QStringLiteral("198.51.100.10")),
             (QStringList{"--address", "198.51.100.10"}));
    QCOMPARE(SettingsArguments(QStringLiteral("198.51.100.10"), QStringLiteral("255.255.255.0"),
                               QStringLiteral("0.0.0.0")),
             (QStringList{"--address", "198.51.100.10", "--mask", "255.255.255.0", "--gateway",
                          "0.0.0.0"}));
}

void tst_FinderParts::defaultGateways()
{
    // This is the layout of Linux's /proc/net/route, where a little-endian machine prints an
    // address with its bytes reversed: FE6433C6 is read from the end as C6 33 64 FE, which is
    // 198.51.100.254. Only rows with destination and mask 0 are default routes.
    const QString routes = QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\tFE6433C6\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t006433C6\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "eth0\t00000000\t016433C6\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
        "wlan0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "garbage line\n");
    const QHash<QString, uint32_t> gateways = DefaultGateways(routes);
    // Only eth0 and wlan0 remain. The second default route of eth0, with the higher metric, does
    // not replace the first; tun0 has a default route but no gateway, and the broken line is
    // skipped.
    QCOMPARE(gateways.size(), 2);
    QCOMPARE(Ipv4Text(gateways.value(QStringLiteral("eth0"))), QStringLiteral("198.51.100.254"));
    QCOMPARE(Ipv4Text(gateways.value(QStringLiteral("wlan0"))), QStringLiteral("192.0.2.1"));
}

// The codes are errno values, with 0 for success. The boards are counted whatever the code is, and
// a code for an incomplete list adds a sentence after the count.
void tst_FinderParts::findStatusText_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("boards");
    QTest::addColumn<int>("interfaces");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("three on one") << 0u << 3 << 1 << qint64(1012)
                                  << "3 boards answered on 1 interface in 1.0 s.";
    // 1260 ms are shown as 1.3 s, so the time is rounded and not cut off. The row also has one
    // board on two interfaces, to check that each noun gets its own singular or plural.
    QTest::newRow("one on two") << 0u << 1 << 2 << qint64(1260)
                                << "1 board answered on 2 interfaces in 1.3 s.";
    QTest::newRow("none") << 0u << 0 << 2 << qint64(1003)
                          << "No board answered on 2 interfaces in 1.0 s.";
    QTest::newRow("replies lost")
        << uint(EOVERFLOW) << 1000 << 1 << qint64(1100)
        << "1000 boards answered on 1 interface in 1.1 s. Some replies were lost: the list may "
           "be incomplete, press F5 to search again.";
    QTest::newRow("too many") << uint(ENOBUFS) << 4096 << 1 << qint64(1000)
                              << "4096 boards answered on 1 interface in 1.0 s. More boards "
                                 "answered than the list holds.";
    // With no interface nothing was searched, so the text gives the cause in place of a count and
    // a time.
    QTest::newRow("no interface")
        << uint(ENETDOWN) << 0 << 0 << qint64(0)
        << "No network interface to search on: connect a cable or bring an interface up, then "
           "press F5.";
}

void tst_FinderParts::findStatusText()
{
    QFETCH(uint, code);
    QFETCH(int, boards);
    QFETCH(int, interfaces);
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(FindStatusText(code, boards, interfaces, ms), text);
}

void tst_FinderParts::assignResultText_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("done") << 0u << "The board 02:4b:56:00:00:05 now answers at 198.51.100.2.";
    // The closed window and no answer: tst_finder_window checks them as the box shows them.
    QTest::newRow("refused") << uint(EINVAL) << "The board refused these settings.";
}

void tst_FinderParts::assignResultText()
{
    QFETCH(uint, code);
    QFETCH(QString, text);
    QCOMPARE(
        AssignResultText(code, QStringLiteral("02:4b:56:00:00:05"), QStringLiteral("198.51.100.2")),
        text);
}

// No application object is made here, so a test that needs widgets or an event loop belongs with
// the window's tests.
QTEST_APPLESS_MAIN(tst_FinderParts)
#include "tst_finder_parts.moc"
