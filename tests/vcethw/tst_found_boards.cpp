// What a find brings back, without sockets: which replies are trusted,
// how repeats merge, which entries are marked as conflicts, and the
// result a find returns.
#include "found_boards.h"
#include "reply_check.h"
#include "vcethw.h"

#include <QtTest>

#include <cerrno>

namespace
{

// Board 02:4b:56:00:00:<last> at 198.51.100.<host>/24, gateway .1.
vcn_find_reply Reply(uint8_t last, uint8_t host)
{
    vcn_find_reply reply{};
    reply.request_id = 0x1234;
    const uint8_t mac[6] = {0x02, 0x4b, 0x56, 0x00, 0x00, last};
    memcpy(reply.mac, mac, 6);
    reply.ip = 0xC6336400u | host;
    reply.mask = 0xFFFFFF00u;
    reply.gateway = 0xC6336401u;
    reply.product = 0x7720;
    reply.version = 2;
    reply.status = 0x0002;
    reply.outputs = 0xFF;
    reply.uptime_s = 60;
    return reply;
}

QString Describe(const vcethw::TFoundEntry& entry)
{
    const vcn_find_reply& r = entry.reply;
    return QString::asprintf("%02x %u.%u.%u.%u/%08x if%u%s", r.mac[5], r.ip >> 24,
                             (r.ip >> 16) & 0xFF, (r.ip >> 8) & 0xFF, r.ip & 0xFF, r.mask,
                             entry.ifIndex, entry.flags & VCN_FOUND_CONFLICT ? " conflict" : "");
}

} // namespace

Q_DECLARE_METATYPE(vcn_find_reply)

class tst_FoundBoards : public QObject
{
    Q_OBJECT
private slots:
    void trusted_data();
    void trusted();
    void merged_data();
    void merged();
    void bounded();
    void result_data();
    void result();
};

void tst_FoundBoards::trusted_data()
{
    QTest::addColumn<vcn_find_reply>("reply");
    QTest::addColumn<quint32>("source");
    QTest::addColumn<bool>("trusted");
    const vcn_find_reply good = Reply(0x0a, 10);
    auto with = [&](auto change) {
        vcn_find_reply reply = good;
        change(reply);
        return reply;
    };
    QTest::newRow("a board's reply") << good << 0xC633640Au << true;
    QTest::newRow("no gateway") << with([](vcn_find_reply& r) { r.gateway = 0; }) << 0xC633640Au
                                << true;
    QTest::newRow("wrong source") << good << 0xC633640Bu << false;
    QTest::newRow("wrong product: 0xDEAD")
        << with([](vcn_find_reply& r) { r.product = 0xDEAD; }) << 0xC633640Au << false;
    QTest::newRow("invalid settings: mask with a hole")
        << with([](vcn_find_reply& r) { r.mask = 0xFF00FF00u; }) << 0xC633640Au << false;
    QTest::newRow("invalid settings: mask zero")
        << with([](vcn_find_reply& r) { r.mask = 0; }) << 0xC633640Au << false;
    QTest::newRow("invalid settings: gateway multicast")
        << with([](vcn_find_reply& r) { r.gateway = 0xE0000001u; }) << 0xC633640Au << false;
    QTest::newRow("invalid settings: gateway is itself")
        << with([](vcn_find_reply& r) { r.gateway = 0xC633640Au; }) << 0xC633640Au << false;
    QTest::newRow("invalid settings: limited broadcast")
        << with([](vcn_find_reply& r) { r.ip = 0xFFFFFFFFu; }) << 0xFFFFFFFFu << false;
    QTest::newRow("invalid settings: subnet broadcast")
        << with([](vcn_find_reply& r) { r.ip = 0xC63364FFu; }) << 0xC63364FFu << false;
    QTest::newRow("0.0.0.0/8 address") << with([](vcn_find_reply& r) {
        r.ip = 0x00000005u;
        r.mask = 0xFF000000u;
        r.gateway = 0;
    }) << 0x00000005u << false;
    QTest::newRow("0.0.0.0/8 gateway") << with([](vcn_find_reply& r) {
        r.ip = 0x01020304u;
        r.mask = 0xF0000000u;
        r.gateway = 0x00000001u;
    }) << 0x01020304u << false;
    QTest::newRow("broadcast MAC")
        << with([](vcn_find_reply& r) { memset(r.mac, 0xFF, 6); }) << 0xC633640Au << false;
    QTest::newRow("multicast MAC")
        << with([](vcn_find_reply& r) { r.mac[0] = 0x01; }) << 0xC633640Au << false;
    QTest::newRow("MAC zero") << with([](vcn_find_reply& r) { memset(r.mac, 0, 6); }) << 0xC633640Au
                              << false;
}

void tst_FoundBoards::trusted()
{
    QFETCH(vcn_find_reply, reply);
    QFETCH(quint32, source);
    QFETCH(bool, trusted);
    QCOMPARE(vcethw::FindReplyTrusted(reply, source), trusted);
}

void tst_FoundBoards::merged_data()
{
    QTest::addColumn<QList<vcn_find_reply>>("replies"); // heard on interface 1, 2, 3, ...
    QTest::addColumn<QStringList>("expected");
    const vcn_find_reply a = Reply(0x0a, 10);
    const vcn_find_reply b = Reply(0x0b, 11);
    vcn_find_reply aLater = a;
    aLater.uptime_s = 61;
    aLater.outputs = 0x0F;
    vcn_find_reply aMoved = a;
    aMoved.ip = 0xC6336414u; // .20
    vcn_find_reply aOtherMask = a;
    aOtherMask.mask = 0xFFFF0000u;
    vcn_find_reply bOnA = b;
    bOnA.ip = a.ip;
    vcn_find_reply aOtherVersion = a;
    aOtherVersion.version = 3;

    QTest::newRow("two boards, sorted by IP")
        << QList<vcn_find_reply>{b, a}
        << QStringList{"0a 198.51.100.10/ffffff00 if2", "0b 198.51.100.11/ffffff00 if1"};
    QTest::newRow("identical repeats: one entry, the first interface")
        << QList<vcn_find_reply>{a, a, aLater} << QStringList{"0a 198.51.100.10/ffffff00 if1"};
    QTest::newRow("same MAC with another IP")
        << QList<vcn_find_reply>{a, b, aMoved}
        << QStringList{"0a 198.51.100.10/ffffff00 if1 conflict", "0b 198.51.100.11/ffffff00 if2",
                       "0a 198.51.100.20/ffffff00 if3 conflict"};
    QTest::newRow("same MAC with another mask")
        << QList<vcn_find_reply>{a, aOtherMask}
        << QStringList{"0a 198.51.100.10/ffff0000 if2 conflict",
                       "0a 198.51.100.10/ffffff00 if1 conflict"};
    QTest::newRow("same MAC with another version")
        << QList<vcn_find_reply>{a, aOtherVersion}
        << QStringList{"0a 198.51.100.10/ffffff00 if1 conflict",
                       "0a 198.51.100.10/ffffff00 if2 conflict"};
    QTest::newRow("two MACs on one IP") << QList<vcn_find_reply>{a, bOnA, bOnA}
                                        << QStringList{"0a 198.51.100.10/ffffff00 if1 conflict",
                                                       "0b 198.51.100.10/ffffff00 if2 conflict"};
}

void tst_FoundBoards::merged()
{
    QFETCH(QList<vcn_find_reply>, replies);
    QFETCH(QStringList, expected);
    vcethw::TFoundBoards found;
    uint32_t ifIndex = 0;
    for (const vcn_find_reply& reply : replies)
        found.Add(reply, ++ifIndex);
    QStringList seen;
    for (const vcethw::TFoundEntry& entry : found.Entries())
        seen.append(Describe(entry));
    QCOMPARE(seen, expected);
    QCOMPARE(found.Dropped(), size_t(0));
}

// Past the limit new entries are counted, not kept; a repeat still brings
// its entry the newest status, outputs and uptime.
void tst_FoundBoards::bounded()
{
    vcethw::TFoundBoards found(2);
    found.Add(Reply(0x0a, 10), 1);
    found.Add(Reply(0x0b, 11), 1);
    found.Add(Reply(0x0c, 12), 1); // no room: counted
    vcn_find_reply later = Reply(0x0a, 10);
    later.outputs = 0x0F;
    later.uptime_s = 61;
    found.Add(later, 1); // a repeat still updates its entry
    const std::vector<vcethw::TFoundEntry> entries = found.Entries();
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(found.Dropped(), size_t(1));
    QCOMPARE(int(entries[0].reply.outputs), 0x0F);
    QCOMPARE(entries[0].reply.uptime_s, 61u);
}

void tst_FoundBoards::result_data()
{
    QTest::addColumn<bool>("lost");
    QTest::addColumn<int>("entries");
    QTest::addColumn<uint>("room");
    QTest::addColumn<uint>("result");
    QTest::newRow("all stored") << false << 3 << 3u << 0u;
    QTest::newRow("none found") << false << 0 << 4u << 0u;
    QTest::newRow("more than room") << false << 4 << 3u << uint(ENOBUFS);
    QTest::newRow("replies lost") << true << 3 << 8u << uint(EOVERFLOW);
    QTest::newRow("replies lost, none found") << true << 0 << 8u << uint(EOVERFLOW);
    QTest::newRow("replies lost and more than room") << true << 4 << 3u << uint(EOVERFLOW);
}

void tst_FoundBoards::result()
{
    QFETCH(bool, lost);
    QFETCH(int, entries);
    QFETCH(uint, room);
    QFETCH(uint, result);
    QCOMPARE(vcethw::DiscoverResult(lost, size_t(entries), room), uint32_t(result));
}

QTEST_GUILESS_MAIN(tst_FoundBoards)
#include "tst_found_boards.moc"
