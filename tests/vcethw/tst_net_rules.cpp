// The shared address rules and the find request's reply spread: 0.0.0.0/8
// is no one's address, and the spread travels in bytes 8 and 9.
#include "discovery_wire.h"
#include "net_parse.h"

#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>

namespace
{

quint32 Ipv4(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return ntohl(address.s_addr);
}

} // namespace

class tst_NetRules : public QObject
{
    Q_OBJECT
private slots:
    void checkNetwork_data();
    void checkNetwork();
    void peers_data();
    void peers();
    void findSpread_data();
    void findSpread();
};

void tst_NetRules::checkNetwork_data()
{
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QByteArray>("gateway");
    QTest::addColumn<int>("result");
    QTest::newRow("0.0.0.5/8") << QByteArray("0.0.0.5") << QByteArray("255.0.0.0")
                               << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("0.1.2.3/16") << QByteArray("0.1.2.3") << QByteArray("255.255.0.0")
                                << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("0.255.255.254/24") << QByteArray("0.255.255.254") << QByteArray("255.255.255.0")
                                      << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("gateway 0.0.0.1 in a /1")
        << QByteArray("1.2.3.4") << QByteArray("128.0.0.0") << QByteArray("0.0.0.1") << EINVAL;
    QTest::newRow("gateway 0.255.0.1 in a /1")
        << QByteArray("1.2.3.4") << QByteArray("128.0.0.0") << QByteArray("0.255.0.1") << EINVAL;
    QTest::newRow("no gateway in a /1")
        << QByteArray("1.2.3.4") << QByteArray("128.0.0.0") << QByteArray("0.0.0.0") << 0;
    QTest::newRow("gateway 1.0.0.1 in a /1")
        << QByteArray("1.2.3.4") << QByteArray("128.0.0.0") << QByteArray("1.0.0.1") << 0;
    QTest::newRow("1.0.0.1/8") << QByteArray("1.0.0.1") << QByteArray("255.0.0.0")
                               << QByteArray("0.0.0.0") << 0;
}

void tst_NetRules::checkNetwork()
{
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, mask);
    QFETCH(QByteArray, gateway);
    QFETCH(int, result);
    QCOMPARE(
        vcn_check_network(Ipv4(ip.constData()), Ipv4(mask.constData()), Ipv4(gateway.constData())),
        result);
    uint32_t a = 7, m = 7, g = 7;
    QCOMPARE(vcn_parse_network(ip.constData(), mask.constData(), gateway.constData(), &a, &m, &g),
             result);
}

void tst_NetRules::peers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("address"); // vcn_parse_address
    QTest::addColumn<int>("target");  // vcn_parse_target
    QTest::newRow("0.0.0.0") << QByteArray("0.0.0.0") << EINVAL << EINVAL;
    QTest::newRow("0.0.0.5") << QByteArray("0.0.0.5") << EINVAL << EINVAL;
    QTest::newRow("0.1.2.3:502") << QByteArray("0.1.2.3:502") << EINVAL << EINVAL;
    QTest::newRow("0.255.255.255") << QByteArray("0.255.255.255") << EINVAL << EINVAL;
    QTest::newRow("1.0.0.0") << QByteArray("1.0.0.0") << 0 << 0;
    QTest::newRow("203.0.113.5:7720") << QByteArray("203.0.113.5:7720") << 0 << 0;
    QTest::newRow("255.255.255.255") << QByteArray("255.255.255.255") << EINVAL << 0;
}

void tst_NetRules::peers()
{
    QFETCH(QByteArray, text);
    QFETCH(int, address);
    QFETCH(int, target);
    char host[64];
    uint16_t port = 0;
    QCOMPARE(vcn_parse_address(text.constData(), host, sizeof host, &port), address);
    uint32_t value = 0;
    QCOMPARE(vcn_parse_target(text.constData(), &value, &port), target);
}

void tst_NetRules::findSpread_data()
{
    QTest::addColumn<int>("spread");
    QTest::addColumn<QByteArray>("bytes"); // hex of the first ten bytes
    QTest::newRow("0") << 0 << QByteArray("4b56514401011234 0000");
    QTest::newRow("250") << 250 << QByteArray("4b56514401011234 00fa");
    QTest::newRow("1000") << 1000 << QByteArray("4b56514401011234 03e8");
    QTest::newRow("65535") << 65535 << QByteArray("4b56514401011234 ffff");
}

void tst_NetRules::findSpread()
{
    QFETCH(int, spread);
    QFETCH(QByteArray, bytes);
    uint8_t out[64];
    memset(out, 0xEE, sizeof out);
    QCOMPARE(vcn_wire_encode_find(0x1234, uint16_t(spread), out, sizeof out), size_t(64));
    const QByteArray datagram(reinterpret_cast<const char*>(out), 64);
    QCOMPARE(datagram.left(10).toHex(), bytes.replace(' ', ""));
    QCOMPARE(datagram.mid(10), QByteArray(54, '\0'));
    // And back, from bytes written by hand.
    const QByteArray request = QByteArray::fromHex(bytes) + QByteArray(54, '\0');
    uint16_t id = 0, decoded = 0;
    QCOMPARE(vcn_wire_decode_find(reinterpret_cast<const uint8_t*>(request.constData()), 64, &id,
                                  &decoded),
             0);
    QCOMPARE(int(id), 0x1234);
    QCOMPARE(int(decoded), spread);
    QCOMPARE(vcn_wire_decode_find(reinterpret_cast<const uint8_t*>(request.constData()), 63, &id,
                                  &decoded),
             EINVAL);
}

QTEST_GUILESS_MAIN(tst_NetRules)
#include "tst_net_rules.moc"
