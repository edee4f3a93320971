// The board's discovery rules without sockets: which requesters it ever
// answers, its answer budgets, one answer per request id, where the answer
// goes, how long it waits, the settings lock seen over UDP, and the bounded
// tables and queue behind them.
#include "answer_budget.h"
#include "board_core.h"
#include "board_readback.h"
#include "discovery_handler.h"
#include "reply_queue.h"
#include "request_memory.h"

#include <QtTest>

#include <arpa/inet.h>

namespace
{

quint32 Ipv4(const QString& text)
{
    in_addr address{};
    inet_pton(AF_INET, text.toLatin1().constData(), &address);
    return ntohl(address.s_addr);
}

// The board: 198.51.100.7/24 behind 198.51.100.1, MAC 02:11:22:33:44:55.
BoardState Board(bool setupOpen = true, bool lockOn = false)
{
    BoardState board;
    board.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    board.network = {Ipv4(QStringLiteral("198.51.100.7")), Ipv4(QStringLiteral("255.255.255.0")),
                     Ipv4(QStringLiteral("198.51.100.1"))};
    // A value that is easy to recognise: it comes back as the 5a in the find replies that
    // lock_data expects.
    board.outputs = 0x5A;
    board.setupOpen = setupOpen;
    board.lockOn = lockOn;
    return board;
}

// Requests written out by hand, padded with zeros to 64 bytes.
QByteArray Find(quint16 id, quint16 spreadMs = 0)
{
    // Six fixed bytes, then the id in bytes 6 and 7 and the spread in bytes 8 and 9, high byte
    // first. Find(0x1234, 250) carries 12 34 00 fa there, followed by 54 zeros.
    QByteArray bytes = QByteArray::fromHex("4b5651440101");
    bytes += char(id >> 8);
    bytes += char(id & 0xFF);
    bytes += char(spreadMs >> 8);
    bytes += char(spreadMs & 0xFF);
    return bytes + QByteArray(64 - bytes.size(), '\0');
}

// An assign for the board's MAC: 198.51.100.9/24 behind 198.51.100.1.
QByteArray Assign(quint16 id)
{
    QByteArray bytes = QByteArray::fromHex("4b5651440102");
    bytes += char(id >> 8);
    bytes += char(id & 0xFF);
    // fromHex skips the spaces, which just separate the MAC, address, mask, gateway and last two
    // bytes. They fill bytes 8 to 27, so 36 zeros of padding follow.
    bytes += QByteArray::fromHex("021122334455 c6336409 ffffff00 c6336401 a5a5");
    return bytes + QByteArray(64 - bytes.size(), '\0');
}

// Lets a data row choose the request by name. Any kind other than "assign" gives a find, with a
// spread of 0.
QByteArray Request(const QString& kind, quint16 id)
{
    return kind == QLatin1String("assign") ? Assign(id) : Find(id);
}

// One board and what it remembers, asked as the segment would.
struct Segment {
    // Board and memory last as long as the Segment, so what one request does is seen by the next:
    // an accepted assign moves the board, and answers use up budget. Tests make a new Segment to
    // start clean.
    BoardState board = Board();
    DiscoveryMemory memory;
    DiscoveryResult Send(const QByteArray& datagram, const QString& from, quint16 port,
                         const QString& to, int64_t ms, const DelaySource& delay = nullptr)
    {
        // The time is the caller's ms and not a real clock, so a test can step through seconds
        // without waiting.
        return HandleDatagram(board, memory, reinterpret_cast<const uint8_t*>(datagram.constData()),
                              size_t(datagram.size()), {Ipv4(from), port, Ipv4(to)}, ms, delay);
    }
    // Reduces the result to whether there was a reply. It is still a real request: asking twice
    // with the same id is a repeat and not a second look at the first answer.
    bool Answered(const QByteArray& datagram, const QString& from, quint16 port, int64_t ms,
                  const QString& to = QStringLiteral("198.51.100.7"))
    {
        return !Send(datagram, from, port, to, ms).reply.empty();
    }
};

// "10.0.0.N": the N-th of many hosts (routed requesters, all answered).
QString Host(int n)
{
    return QStringLiteral("10.0.%1.%2").arg(n / 250).arg(n % 250 + 1);
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot named like a test plus _data is not
// a test itself: it fills the table, and the test then runs once for each row.
class tst_DiscoveryRules : public QObject
{
    Q_OBJECT
private slots:
    void sourceRules_data();
    void sourceRules();
    void budgets_data();
    void budgets();
    void budgetWindow();
    void budgetTableBounded();
    void oncePerRequest_data();
    void oncePerRequest();
    void repeatsUseNoBudget();
    void requestMemoryBounded();
    void destination_data();
    void destination();
    void spread_data();
    void spread();
    void lock_data();
    void lock();
    void replyQueue();
};

void tst_DiscoveryRules::sourceRules_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("requester");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("answers");        // of 20 requests from it
    QTest::addColumn<int>("othersAnswered"); // of 50 finds from 50 other hosts after them
    const QString find = QStringLiteral("find");
    const QString peer = QStringLiteral("198.51.100.20");
    QTest::newRow("port 0") << find << peer << 0 << 0 << 50;
    QTest::newRow("port 68") << find << peer << 68 << 0 << 50;
    QTest::newRow("port 1023") << find << peer << 1023 << 0 << 50;
    // The lowest port that is answered. Five of the 20 get through, the limit for one requester in
    // a second, and they come off the total of 50, leaving 45 for the hosts that follow.
    QTest::newRow("port 1024") << find << peer << 1024 << 5 << 45;
    QTest::newRow("port 65535") << find << peer << 65535 << 5 << 45;
    QTest::newRow("source 0.0.0.0") << find << QStringLiteral("0.0.0.0") << 40000 << 0 << 50;
    QTest::newRow("source 0.1.2.3") << find << QStringLiteral("0.1.2.3") << 40000 << 0 << 50;
    QTest::newRow("multicast source") << find << QStringLiteral("224.0.0.1") << 40000 << 0 << 50;
    QTest::newRow("reserved source") << find << QStringLiteral("240.0.0.1") << 40000 << 0 << 50;
    QTest::newRow("broadcast source")
        << find << QStringLiteral("255.255.255.255") << 40000 << 0 << 50;
    QTest::newRow("another subnet") << find << QStringLiteral("203.0.113.50") << 40000 << 5 << 45;
    QTest::newRow("assign from port 68") << QStringLiteral("assign") << peer << 68 << 0 << 50;
    QTest::newRow("assign from 0.0.0.0")
        << QStringLiteral("assign") << QStringLiteral("0.0.0.0") << 40000 << 0 << 50;
    // Assigns have budgets of their own, so five answered assigns still leave all 50 finds to the
    // other hosts.
    QTest::newRow("assign from port 1024") << QStringLiteral("assign") << peer << 1024 << 5 << 50;
}

void tst_DiscoveryRules::sourceRules()
{
    QFETCH(QString, kind);
    QFETCH(QString, requester);
    QFETCH(int, port);
    QFETCH(int, answers);
    QFETCH(int, othersAnswered);
    Segment segment;
    segment.board.setupOpen = false; // assigns are answered, the board stays
    int count = 0;
    // Ids differ so that none is dropped as a repeat, and the id doubles as the time. All 20
    // requests fall within 20 ms, well inside one budget window.
    for (quint16 id = 1; id <= 20; ++id)
        count += segment.Answered(Request(kind, id), requester, quint16(port), id,
                                  QStringLiteral("255.255.255.255"))
                     ? 1
                     : 0;
    QCOMPARE(count, answers);
    // Dropped requests use none of the total.
    int others = 0;
    // At 100 ms the answers given above are still inside their second and count against the total.
    // The hosts may share id 1 because requests are remembered per requester.
    for (int n = 0; n < 50; ++n)
        others += segment.Answered(Find(1), Host(n), 40000, 100) ? 1 : 0;
    QCOMPARE(others, othersAnswered);
    QCOMPARE(DottedIPv4(segment.board.network.ip), QStringLiteral("198.51.100.7"));
}

void tst_DiscoveryRules::budgets_data()
{
    QTest::addColumn<QString>("floodKind");
    QTest::addColumn<int>("floodHosts");
    QTest::addColumn<int>("perHost"); // requests per flooding host, within one second
    QTest::addColumn<int>("floodAnswered");
    QTest::addColumn<QString>("probeKind");
    QTest::addColumn<bool>("probeFromFlooder");
    QTest::addColumn<bool>("probeAnswered");
    const QString find = QStringLiteral("find"), assign = QStringLiteral("assign");
    // The flood has 895 requests refused. The other host's find is still answered, which shows
    // that refused requests take nothing from the total.
    QTest::newRow("one host floods finds, another finds")
        << find << 1 << 900 << 5 << find << false << true;
    QTest::newRow("one host floods finds, its next find")
        << find << 1 << 900 << 5 << find << true << false;
    // Ten hosts at five answers each reach exactly 50, so the probe is refused by the total
    // although its own host has not asked before.
    QTest::newRow("ten hosts use up the total") << find << 10 << 10 << 50 << find << false << false;
    // Five each would make 60, so here the total cuts in first. Four rounds of twelve give 48
    // answers, and the fifth round gets the last two.
    QTest::newRow("twelve hosts, still 50") << find << 12 << 10 << 50 << find << false << false;
    QTest::newRow("finds used up, an assign") << find << 10 << 10 << 50 << assign << false << true;
    QTest::newRow("one host floods assigns, another assigns")
        << assign << 1 << 100 << 5 << assign << false << true;
    QTest::newRow("one host floods assigns, its find")
        << assign << 1 << 100 << 5 << find << true << true;
    // Three hosts at five each would make 15, but the total for assigns is 10: three rounds give
    // nine, and the first host of the fourth round gets the tenth.
    QTest::newRow("three hosts flood assigns, 10 in all")
        << assign << 3 << 10 << 10 << assign << false << false;
    QTest::newRow("assigns used up, a find") << assign << 3 << 10 << 10 << find << false << true;
}

void tst_DiscoveryRules::budgets()
{
    QFETCH(QString, floodKind);
    QFETCH(int, floodHosts);
    QFETCH(int, perHost);
    QFETCH(int, floodAnswered);
    QFETCH(QString, probeKind);
    QFETCH(bool, probeFromFlooder);
    QFETCH(bool, probeAnswered);
    Segment segment;
    segment.board.setupOpen = false; // assigns are answered (status 2), the board stays
    int answered = 0;
    quint16 id = 0;
    // Hosts take turns within each millisecond, so the flood reaches the total evenly. The id
    // keeps counting across hosts and rounds, so no request is a repeat.
    for (int i = 0; i < perHost; ++i)
        for (int host = 0; host < floodHosts; ++host)
            answered += segment.Answered(Request(floodKind, ++id), Host(host), 40000, i) ? 1 : 0;
    QCOMPARE(answered, floodAnswered);
    const QString prober = probeFromFlooder ? Host(0) : QStringLiteral("198.51.100.20");
    // The first flood answer was at 0 ms, so at 999 ms it still counts. One millisecond later it
    // would have left the window and the refusals expected here would no longer hold.
    QCOMPARE(segment.Answered(Request(probeKind, ++id), prober, 40000, 999), probeAnswered);
}

void tst_DiscoveryRules::budgetWindow()
{
    // At most five in any second from one host: the window slides.
    Segment segment;
    const QString host = QStringLiteral("198.51.100.20");
    quint16 id = 0;
    for (int ms : {0, 100, 200, 300, 400})
        QVERIFY(segment.Answered(Find(++id), host, 40000, ms));
    // This refusal must not be counted either. If it were, 100, 200, 300, 400 and 999 would make
    // five and the request at 1000 would fail.
    QVERIFY(!segment.Answered(Find(++id), host, 40000, 999));
    QVERIFY(segment.Answered(Find(++id), host, 40000, 1000));  // the one at 0 has left
    QVERIFY(!segment.Answered(Find(++id), host, 40000, 1050)); // the one at 100 has not
    QVERIFY(segment.Answered(Find(++id), host, 40000, 1100));
}

void tst_DiscoveryRules::budgetTableBounded()
{
    // Two requesters kept: a third counts against the total only.
    AnswerBudget budget(50, 2);
    QVERIFY(budget.Allow(1, 0));
    QVERIFY(budget.Allow(2, 0));
    // Eight is more than the five one requester may have, so these pass only because requester 3
    // found no room in the table and has no count of its own.
    for (int i = 0; i < 8; ++i)
        QVERIFY(budget.Allow(3, 0));
    QCOMPARE(budget.SourcesKept(), size_t(2));
    // The full table did not push requester 1 out: its answer from the start still counts, these
    // four make five, and the next is refused. The total stands at 14 of 50, so it is not the
    // cause.
    for (int i = 0; i < 4; ++i)
        QVERIFY(budget.Allow(1, 0));
    QVERIFY(!budget.Allow(1, 0));
    // Requesters a second quiet are let go.
    QVERIFY(budget.Allow(4, 2000));
    QCOMPARE(budget.SourcesKept(), size_t(1));

    // A thousand hosts, a hundred a second: what is kept stays small.
    AnswerBudget answers(50);
    size_t most = 0;
    // One new host every 10 ms. A window of one second spans 100 of them, for example those from
    // 10 to 1000 ms once the one at 0 has left, hence the limit checked below. Adding 1 avoids
    // address 0.
    for (uint32_t host = 0; host < 1000; ++host) {
        answers.Allow(host + 1, int64_t(host) * 10);
        most = std::max(most, answers.SourcesKept());
    }
    QVERIFY2(most <= 100, qPrintable(QString::number(most)));
}

void tst_DiscoveryRules::oncePerRequest_data()
{
    QTest::addColumn<QString>("requester");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("answered");
    const QString peer = QStringLiteral("198.51.100.20");
    const QString me = QStringLiteral("198.51.100.7");
    QTest::newRow("repeat") << peer << 40000 << 0x1234 << me << 100 << false;
    QTest::newRow("repeat by broadcast")
        << peer << 40000 << 0x1234 << QStringLiteral("255.255.255.255") << 100 << false;
    QTest::newRow("repeat at 9.999 s") << peer << 40000 << 0x1234 << me << 9999 << false;
    QTest::newRow("repeat at 10 s") << peer << 40000 << 0x1234 << me << 10000 << true;
    QTest::newRow("another port") << peer << 40001 << 0x1234 << me << 100 << true;
    QTest::newRow("another host") << QStringLiteral("198.51.100.21") << 40000 << 0x1234 << me << 100
                                  << true;
    QTest::newRow("another id") << peer << 40000 << 0x1235 << me << 100 << true;
}

void tst_DiscoveryRules::oncePerRequest()
{
    QFETCH(QString, requester);
    QFETCH(int, port);
    QFETCH(int, id);
    QFETCH(QString, destination);
    QFETCH(int, ms);
    QFETCH(bool, answered);
    Segment segment;
    // The request that the row is compared with. It has to be answered, since the rows that expect
    // silence would otherwise prove nothing.
    QVERIFY(segment.Answered(Find(0x1234), QStringLiteral("198.51.100.20"), 40000, 0));
    QCOMPARE(segment.Answered(Find(quint16(id)), requester, quint16(port), ms, destination),
             answered);
}

void tst_DiscoveryRules::repeatsUseNoBudget()
{
    Segment segment;
    const QString host = QStringLiteral("198.51.100.20");
    QVERIFY(segment.Answered(Find(1), host, 40000, 0));
    // If repeats cost budget, these 20 would use up the host's five and ids 2 to 5 would be
    // refused. As it is, id 1 and those four make five, and id 6 is the first one over.
    for (int i = 0; i < 20; ++i)
        QVERIFY(!segment.Answered(Find(1), host, 40000, 1));
    for (quint16 id = 2; id <= 5; ++id)
        QVERIFY(segment.Answered(Find(id), host, 40000, 2));
    QVERIFY(!segment.Answered(Find(6), host, 40000, 2));
}

void tst_DiscoveryRules::requestMemoryBounded()
{
    RequestMemory memory(3);
    for (quint16 id = 1; id <= 4; ++id)
        memory.Remember(0x0A000001, 40000, id, 0);
    QCOMPARE(memory.Size(), size_t(3));
    QVERIFY(!memory.Answered(0x0A000001, 40000, 1, 0)); // the oldest went first
    for (quint16 id = 2; id <= 4; ++id)
        QVERIFY(memory.Answered(0x0A000001, 40000, id, 0));
    // Ten seconds on, the lookup itself drops what has expired. Size takes no time and nothing is
    // remembered in between, so the zero below comes from this call, which clears all three
    // entries and not just id 2.
    QVERIFY(!memory.Answered(0x0A000001, 40000, 2, 10000));
    QCOMPARE(memory.Size(), size_t(0));
}

void tst_DiscoveryRules::destination_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("requester");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("replyTo");
    const QString find = QStringLiteral("find"), assign = QStringLiteral("assign");
    const QString peer = QStringLiteral("198.51.100.20"), routed = QStringLiteral("203.0.113.50");
    const QString me = QStringLiteral("198.51.100.7"), subnet = QStringLiteral("198.51.100.255");
    const QString all = QStringLiteral("255.255.255.255");
    QTest::newRow("subnet, unicast") << find << peer << me << peer;
    QTest::newRow("subnet, subnet broadcast") << find << peer << subnet << peer;
    QTest::newRow("subnet, limited broadcast") << find << peer << all << peer;
    QTest::newRow("routed, unicast") << find << routed << me << routed;
    QTest::newRow("other subnet, limited broadcast") << find << routed << all << all;
    QTest::newRow("other subnet, subnet broadcast") << find << routed << subnet << all;
    QTest::newRow("assign, subnet") << assign << peer << all << peer;
    QTest::newRow("assign, routed, unicast") << assign << routed << me << routed;
    QTest::newRow("assign, other subnet, broadcast") << assign << routed << all << all;
}

void tst_DiscoveryRules::destination()
{
    QFETCH(QString, kind);
    QFETCH(QString, requester);
    QFETCH(QString, destination);
    QFETCH(QString, replyTo);
    Segment segment;
    const DiscoveryResult result =
        segment.Send(Request(kind, 0x0042), requester, 40000, destination, 0);
    QVERIFY(!result.reply.empty());
    QCOMPARE(DottedIPv4(result.replyIp), replyTo);
    // The requester's port is kept even when the reply is broadcast; without it the requester's
    // socket would not receive the answer.
    QCOMPARE(int(result.replyPort), 40000);
    // An assign is answered, and the board moves, whatever the way back.
    QCOMPARE(result.networkChanged, kind == QLatin1String("assign"));
}

void tst_DiscoveryRules::spread_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("spread");
    QTest::addColumn<int>("draws"); // what the delay source returns; -1: its bound
    QTest::addColumn<int>("bound"); // the bound it is asked for; -1: never asked
    QTest::addColumn<int>("delayMs");
    const QString find = QStringLiteral("find");
    // With no spread the delay source must not be called at all, which differs from calling it
    // with a bound of 0.
    QTest::newRow("0: at once") << find << 0 << -1 << -1 << 0;
    QTest::newRow("1") << find << 1 << -1 << 1 << 1;
    QTest::newRow("100") << find << 100 << -1 << 100 << 100;
    QTest::newRow("250") << find << 250 << -1 << 250 << 250;
    // The bound is the smaller of the requested spread and 250, so 251 and 65535 both ask the
    // source for at most 250.
    QTest::newRow("251: capped") << find << 251 << -1 << 250 << 250;
    QTest::newRow("1000: capped") << find << 1000 << -1 << 250 << 250;
    QTest::newRow("65535: capped") << find << 65535 << -1 << 250 << 250;
    QTest::newRow("1000, drawn 0") << find << 1000 << 0 << 250 << 0;
    QTest::newRow("1000, drawn 37") << find << 1000 << 37 << 250 << 37;
    // The result is held to the bound even if the source ignores it: asked for at most 100, it
    // returns 5000, and the reply waits 100 ms.
    QTest::newRow("a source past its bound") << find << 100 << 5000 << 100 << 100;
    // An assign has the start of the MAC, 02 11, where a find has its spread. Read as a spread
    // that would be 529 ms, so this row also shows that the field is not taken from an assign.
    QTest::newRow("assign: at once") << QStringLiteral("assign") << 0 << -1 << -1 << 0;
}

void tst_DiscoveryRules::spread()
{
    QFETCH(QString, kind);
    QFETCH(int, spread);
    QFETCH(int, draws);
    QFETCH(int, bound);
    QFETCH(int, delayMs);
    // Stays -1 unless the source is called, which is how a row with bound -1 checks that no delay
    // was drawn.
    int asked = -1;
    const DelaySource source = [&](uint32_t limit) {
        asked = int(limit);
        return draws < 0 ? limit : uint32_t(draws);
    };
    Segment segment;
    const QByteArray request =
        kind == QLatin1String("assign") ? Assign(1) : Find(1, quint16(spread));
    const DiscoveryResult result = segment.Send(request, QStringLiteral("198.51.100.20"), 40000,
                                                QStringLiteral("255.255.255.255"), 0, source);
    QVERIFY(!result.reply.empty());
    QCOMPARE(asked, bound);
    QCOMPARE(int(result.delayMs), delayMs);
}

void tst_DiscoveryRules::lock_data()
{
    QTest::addColumn<bool>("lockOn");
    QTest::addColumn<bool>("setupOpen");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reply"); // hex, after the request id and MAC
    QTest::addColumn<QString>("ipAfter");
    const QString find = QStringLiteral("find"), assign = QStringLiteral("assign");
    const QString moved = QStringLiteral("198.51.100.9"), stayed = QStringLiteral("198.51.100.7");
    // Assign replies: status, zero. Find replies: from the IP on, status word third.
    const QByteArray taken("0000"), closed("0200");
    const QByteArray found = "c6336407ffffff00c63364017720 0002 ";
    // The window alone decides an assign: open moves the board with the lock on or off, closed
    // gives status 2 and leaves the address as it was.
    QTest::newRow("assign, lock off, window open") << false << true << assign << taken << moved;
    QTest::newRow("assign, lock on, window open") << true << true << assign << taken << moved;
    QTest::newRow("assign, lock on, window closed") << true << false << assign << closed << stayed;
    QTest::newRow("assign, lock off, window closed")
        << false << false << assign << closed << stayed;
    // In the status word 0x0002 means the window is open, 0x0008 that the lock is on, and 0x0004
    // appears with the lock on and the window closed. So lock on gives 000a while open and 000c
    // once closed.
    QTest::newRow("find, lock off, window open")
        << false << true << find << found + "0002 5a0000000000" << stayed;
    QTest::newRow("find, lock on, window open")
        << true << true << find << found + "000a 5a0000000000" << stayed;
    QTest::newRow("find, lock on, window closed")
        << true << false << find << found + "000c 5a0000000000" << stayed;
    QTest::newRow("find, lock off, window closed")
        << false << false << find << found + "0000 5a0000000000" << stayed;
}

void tst_DiscoveryRules::lock()
{
    QFETCH(bool, lockOn);
    QFETCH(bool, setupOpen);
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);
    QFETCH(QString, ipAfter);
    Segment segment;
    segment.board = Board(setupOpen, lockOn);
    const DiscoveryResult result =
        segment.Send(Request(kind, 0xbeef), QStringLiteral("198.51.100.20"), 40000,
                     QStringLiteral("255.255.255.255"), 0);
    const QByteArray bytes(reinterpret_cast<const char*>(result.reply.data()),
                           int(result.reply.size()));
    // Skips six fixed bytes, the two id bytes and the six MAC bytes. The spaces in the expected
    // text are for reading and must go, because toHex writes none.
    QCOMPARE(bytes.mid(14).toHex(), reply.replace(' ', ""));
    QCOMPARE(DottedIPv4(segment.board.network.ip), ipAfter);
    // Neither a find nor an assign may change the lock setting, whatever the state of the window.
    QCOMPARE(segment.board.lockOn, lockOn);
}

void tst_DiscoveryRules::replyQueue()
{
    ReplyQueue queue(3);
    auto pending = [](int64_t due, size_t board) {
        ReplyQueue::Pending p;
        p.dueMs = due;
        // The board number serves as a label here, so the checks below can tell which entry came
        // out.
        p.board = board;
        return p;
    };
    QVERIFY(queue.Push(pending(250, 0)));
    QVERIFY(queue.Push(pending(10, 1)));
    QVERIFY(queue.Push(pending(10, 2)));
    // This entry would be due before all the others and is still refused: a full queue keeps what
    // it has and does not make room for something more urgent.
    QVERIFY(!queue.Push(pending(5, 3))); // full: dropped
    QCOMPARE(queue.NextDueMs(), int64_t(10));
    QVERIFY(queue.TakeDue(9).empty());
    // An entry is due at its exact time, not just after it. Taking removes it, so the one at 250
    // is all that remains.
    const std::vector<ReplyQueue::Pending> due = queue.TakeDue(10);
    QCOMPARE(due.size(), size_t(2));
    QCOMPARE(due[0].board, size_t(1)); // same time: in the order they came
    QCOMPARE(due[1].board, size_t(2));
    QCOMPARE(queue.Size(), size_t(1));
    // Asking long after the due time still hands over the entry for 250, so a late caller loses no
    // reply.
    QCOMPARE(queue.TakeDue(1000).front().board, size_t(0));
    QVERIFY(queue.Empty());
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DiscoveryRules)
#include "tst_discovery_rules.moc"
