// The device network library against the real board emulator, and its pure
// text checks on their own.
#include "board_readback.h"
#include "emulator_process.h"
#include "net_parse.h"
#include "vcethw.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace
{

// Longest any single call may block, with slack for a loaded machine.
constexpr qint64 CallLimitMs = 2500;

struct ConnectResult {
    uint32_t handle;
    int error;
    qint64 elapsedMs;
};

ConnectResult Connect(const QByteArray& address)
{
    QElapsedTimer timer;
    timer.start();
    errno = 0;
    uint32_t handle = VCN_Connect(address.constData(), 0);
    int error = errno;
    return {handle, handle ? 0 : error, timer.elapsed()};
}

uint32_t WriteByte(uint32_t handle, uint8_t value)
{
    uint32_t count = 1;
    return VCN_DIO_WriteAll(handle, &count, &value);
}

// A loopback port that is bound but not listening: connects are refused.
class ClosedPort
{
public:
    ClosedPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&where), length) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0)
            port = ntohs(where.sin_port);
    }
    ~ClosedPort()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd;
    quint16 port = 0;
};

bool IsSocketError(uint32_t code)
{
    return code == ECONNRESET || code == EPIPE || code == ECONNABORTED || code == ETIMEDOUT ||
           code == ENOTCONN;
}

} // namespace

class tst_VCETHW : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void parseAddress_data();
    void parseAddress();
    void checkNetwork_data();
    void checkNetwork();

    void connectToBoard_data();
    void connectToBoard();
    void connectRejectsText_data();
    void connectRejectsText();
    void connectRefused();
    void connectToOtherDevice();
    void connectToSilentPeer_data();
    void connectToSilentPeer();

    void writeOutputs_data();
    void writeOutputs();
    void writeOutputsRejectsArguments_data();
    void writeOutputsRejectsArguments();
    void slowBoard_data();
    void slowBoard();

    void changeNetworking();
    void changeNetworkingRejects_data();
    void changeNetworkingRejects();
    void boardRefuses_data();
    void boardRefuses();

    void lostConnection_data();
    void lostConnection();
    void unknownHandles();
    void concurrentCalls();

private:
    TEmulatorProcess emulator;
    std::vector<uint32_t> handles; // disconnected in cleanup

    uint32_t ConnectOrFail(const QString& address)
    {
        ConnectResult result = Connect(address.toLatin1());
        if (result.handle)
            handles.push_back(result.handle);
        else
            qWarning("connect to %s failed with %d", qPrintable(address), result.error);
        return result.handle;
    }
    TBoardSnapshot ReadBack()
    {
        TBoardSnapshot board;
        QString why;
        if (!ReadBoard(emulator.Host(), emulator.Port(), &board, &why))
            qWarning("read-back failed: %s", qPrintable(why));
        return board;
    }
};

void tst_VCETHW::init()
{
    handles.clear();
}

void tst_VCETHW::cleanup()
{
    for (uint32_t handle : handles)
        VCN_Disconnect(handle);
    emulator.Stop();
}

// Texts for the pure parser only: nothing in this table is connected to.
void tst_VCETHW::parseAddress_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");

    const QByteArray longName = QByteArray(63, 'a') + '.' + QByteArray(63, 'b') + '.' +
                                QByteArray(63, 'c') + '.' +
                                QByteArray(61, 'd'); // 253 characters, the most a name may have
    QTest::newRow("dotted, default port")
        << QByteArray("192.168.1.174") << 0 << QByteArray("192.168.1.174") << 502;
    QTest::newRow("dotted with port")
        << QByteArray("127.0.0.1:1502") << 0 << QByteArray("127.0.0.1") << 1502;
    QTest::newRow("name") << QByteArray("localhost") << 0 << QByteArray("localhost") << 502;
    QTest::newRow("name with dashes and port")
        << QByteArray("board-7.lab:65535") << 0 << QByteArray("board-7.lab") << 65535;
    QTest::newRow("255 characters") << longName + ":1" << 0 << longName << 1;
    QTest::newRow("256 characters") << longName + ":12" << EINVAL << QByteArray() << 0;
    QTest::newRow("100 kB") << QByteArray(100000, 'a') << EINVAL << QByteArray() << 0;
    QTest::newRow("empty") << QByteArray("") << EINVAL << QByteArray() << 0;
    QTest::newRow("space inside") << QByteArray("127.0.0.1 :502") << EINVAL << QByteArray() << 0;
    QTest::newRow("leading space") << QByteArray(" 127.0.0.1") << EINVAL << QByteArray() << 0;
    QTest::newRow("trailing space") << QByteArray("127.0.0.1 ") << EINVAL << QByteArray() << 0;
    QTest::newRow("port too big") << QByteArray("host:99999") << EINVAL << QByteArray() << 0;
    QTest::newRow("port 65536") << QByteArray("host:65536") << EINVAL << QByteArray() << 0;
    QTest::newRow("port 0") << QByteArray("host:0") << EINVAL << QByteArray() << 0;
    QTest::newRow("empty port") << QByteArray("host:") << EINVAL << QByteArray() << 0;
    QTest::newRow("signed port") << QByteArray("host:+502") << EINVAL << QByteArray() << 0;
    QTest::newRow("junk after port") << QByteArray("host:502x") << EINVAL << QByteArray() << 0;
    QTest::newRow("two colons") << QByteArray("host:1:2") << EINVAL << QByteArray() << 0;
    QTest::newRow("no host") << QByteArray(":502") << EINVAL << QByteArray() << 0;
    QTest::newRow("octet 256") << QByteArray("192.168.1.256") << EINVAL << QByteArray() << 0;
    QTest::newRow("three octets") << QByteArray("192.168.1") << EINVAL << QByteArray() << 0;
    QTest::newRow("five octets") << QByteArray("1.2.3.4.5") << EINVAL << QByteArray() << 0;
    QTest::newRow("leading zero") << QByteArray("192.168.01.1") << EINVAL << QByteArray() << 0;
    QTest::newRow("trailing dot") << QByteArray("192.168.1.1.") << EINVAL << QByteArray() << 0;
    // Forms the resolver would take as numbers must not pass as names.
    QTest::newRow("hex octet") << QByteArray("0x7f.0.0.1") << EINVAL << QByteArray() << 0;
    QTest::newRow("hex last label") << QByteArray("127.0.0.0x1") << EINVAL << QByteArray() << 0;
    QTest::newRow("empty label") << QByteArray("a..b") << EINVAL << QByteArray() << 0;
    QTest::newRow("dash at label end") << QByteArray("a-.b") << EINVAL << QByteArray() << 0;
    QTest::newRow("label of 64") << QByteArray(64, 'x') << EINVAL << QByteArray() << 0;
    QTest::newRow("underscore") << QByteArray("a_b") << EINVAL << QByteArray() << 0;
    QTest::newRow("non-ASCII") << QByteArray("b\xc3\xb6rd") << EINVAL << QByteArray() << 0;
    QTest::newRow("high byte alone") << QByteArray("\xff") << EINVAL << QByteArray() << 0;
    QTest::newRow("unspecified") << QByteArray("0.0.0.0") << EINVAL << QByteArray() << 0;
    QTest::newRow("multicast") << QByteArray("224.0.0.1:502") << EINVAL << QByteArray() << 0;
    QTest::newRow("broadcast") << QByteArray("255.255.255.255") << EINVAL << QByteArray() << 0;
    QTest::newRow("IPv6") << QByteArray("[::1]:502") << EINVAL << QByteArray() << 0;
}

void tst_VCETHW::parseAddress()
{
    QFETCH(QByteArray, text);
    QFETCH(int, result);
    QFETCH(QByteArray, host);
    QFETCH(int, port);

    char parsedHost[VCN_MAX_HOST_TEXT + 1] = "unchanged";
    uint16_t parsedPort = 7;
    QCOMPARE(vcn_parse_address(text.constData(), parsedHost, sizeof parsedHost, &parsedPort),
             result);
    if (result == 0) {
        QCOMPARE(QByteArray(parsedHost), host);
        QCOMPARE(int(parsedPort), port);
        // A buffer one byte short must be refused, not overrun.
        QCOMPARE(vcn_parse_address(text.constData(), parsedHost, size_t(host.size()), &parsedPort),
                 EINVAL);
    } else {
        QCOMPARE(QByteArray(parsedHost), QByteArray("unchanged"));
    }
}

// Settings texts for the pure checks only: no board or host is contacted.
void tst_VCETHW::checkNetwork_data()
{
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QByteArray>("gateway");
    QTest::addColumn<int>("result");

    QTest::newRow("usual") << QByteArray("192.168.1.174") << QByteArray("255.255.0.0")
                           << QByteArray("192.168.1.1") << 0;
    QTest::newRow("no gateway") << QByteArray("10.1.2.3") << QByteArray("255.0.0.0")
                                << QByteArray("0.0.0.0") << 0;
    QTest::newRow("/30") << QByteArray("192.168.1.1") << QByteArray("255.255.255.252")
                         << QByteArray("192.168.1.2") << 0;
    QTest::newRow("/1") << QByteArray("1.2.3.4") << QByteArray("128.0.0.0") << QByteArray("0.0.0.0")
                        << 0;
    QTest::newRow("malformed ip") << QByteArray("192.168.1") << QByteArray("255.255.0.0")
                                  << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("ip with port") << QByteArray("192.168.1.5:502") << QByteArray("255.255.0.0")
                                  << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("name as ip") << QByteArray("localhost") << QByteArray("255.0.0.0")
                                << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("malformed mask")
        << QByteArray("192.168.1.5") << QByteArray("255.255.0") << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("malformed gateway") << QByteArray("192.168.1.5") << QByteArray("255.255.0.0")
                                       << QByteArray("192.168.1.1 ") << EINVAL;
    QTest::newRow("empty gateway")
        << QByteArray("192.168.1.5") << QByteArray("255.255.0.0") << QByteArray("") << EINVAL;
    QTest::newRow("mask with hole") << QByteArray("192.168.1.5") << QByteArray("255.0.255.0")
                                    << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("mask not from the top")
        << QByteArray("192.168.1.5") << QByteArray("0.255.255.255") << QByteArray("0.0.0.0")
        << EINVAL;
    QTest::newRow("mask 0") << QByteArray("192.168.1.5") << QByteArray("0.0.0.0")
                            << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("mask /31") << QByteArray("192.168.1.5") << QByteArray("255.255.255.254")
                              << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("mask /32") << QByteArray("192.168.1.5") << QByteArray("255.255.255.255")
                              << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("ip 0.0.0.0") << QByteArray("0.0.0.0") << QByteArray("255.0.0.0")
                                << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("multicast") << QByteArray("224.0.0.5") << QByteArray("255.0.0.0")
                               << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("reserved") << QByteArray("240.1.2.3") << QByteArray("255.0.0.0")
                              << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("network address") << QByteArray("192.168.0.0") << QByteArray("255.255.0.0")
                                     << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("broadcast address") << QByteArray("192.168.255.255") << QByteArray("255.255.0.0")
                                       << QByteArray("0.0.0.0") << EINVAL;
    QTest::newRow("gateway elsewhere") << QByteArray("192.168.1.5") << QByteArray("255.255.255.0")
                                       << QByteArray("192.168.2.1") << EINVAL;
    QTest::newRow("gateway is network") << QByteArray("192.168.1.5") << QByteArray("255.255.255.0")
                                        << QByteArray("192.168.1.0") << EINVAL;
    QTest::newRow("gateway is broadcast")
        << QByteArray("192.168.1.5") << QByteArray("255.255.255.0") << QByteArray("192.168.1.255")
        << EINVAL;
    QTest::newRow("gateway is the board")
        << QByteArray("192.168.1.5") << QByteArray("255.255.255.0") << QByteArray("192.168.1.5")
        << EINVAL;
}

void tst_VCETHW::checkNetwork()
{
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, mask);
    QFETCH(QByteArray, gateway);
    QFETCH(int, result);

    uint32_t a = 1, m = 2, g = 3;
    QCOMPARE(vcn_parse_network(ip.constData(), mask.constData(), gateway.constData(), &a, &m, &g),
             result);
    if (result != 0) {
        QCOMPARE(a, 1u); // outputs untouched on failure
        return;
    }
    char text[16];
    QCOMPARE(vcn_format_ipv4(a, text, sizeof text), 0);
    QCOMPARE(QByteArray(text), ip);
    QCOMPARE(vcn_format_ipv4(m, text, sizeof text), 0);
    QCOMPARE(QByteArray(text), mask);
    QCOMPARE(vcn_format_ipv4(g, text, sizeof text), 0);
    QCOMPARE(QByteArray(text), gateway);
}

void tst_VCETHW::connectToBoard_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted") << QStringLiteral("127.0.0.1");
    QTest::newRow("name") << QStringLiteral("localhost");
}

void tst_VCETHW::connectToBoard()
{
    QFETCH(QString, host);
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    ConnectResult first =
        Connect(QStringLiteral("%1:%2").arg(host).arg(emulator.Port()).toLatin1());
    QVERIFY2(first.handle != 0, qPrintable(QString::number(first.error)));
    handles.push_back(first.handle);
    QCOMPARE(WriteByte(first.handle, 0x5A), 0u);

    // A second connection to the same board is independent; handles are new.
    uint32_t second = ConnectOrFail(emulator.Address());
    QVERIFY(second != 0);
    QVERIFY(second > first.handle);
    QCOMPARE(VCN_Disconnect(first.handle), 0u);
    QCOMPARE(WriteByte(second, 0xA5), 0u);
    QCOMPARE(ReadBack().outputs, quint8(0xA5));
}

void tst_VCETHW::connectRejectsText_data()
{
    QTest::addColumn<QByteArray>("suffix"); // appended to "127.0.0.1:<port>"
    QTest::addColumn<QByteArray>("text");   // used alone when not empty
    QTest::newRow("empty") << QByteArray() << QByteArray("");
    QTest::newRow("trailing junk") << QByteArray("x") << QByteArray();
    QTest::newRow("trailing space") << QByteArray(" ") << QByteArray();
    QTest::newRow("second port") << QByteArray(":1") << QByteArray();
    QTest::newRow("space before port") << QByteArray() << QByteArray("127.0.0.1 :502");
    QTest::newRow("bad port") << QByteArray() << QByteArray("localhost:99999");
    QTest::newRow("over 255 characters") << QByteArray() << QByteArray(256, 'a');
    QTest::newRow("100 kB") << QByteArray() << QByteArray(100 * 1024, '1');
    QTest::newRow("non-ASCII") << QByteArray() << QByteArray("127.0.0.\xb9");
}

void tst_VCETHW::connectRejectsText()
{
    QFETCH(QByteArray, suffix);
    QFETCH(QByteArray, text);
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    if (text.isNull())
        text = emulator.Address().toLatin1() + suffix;
    ConnectResult result = Connect(text);
    QCOMPARE(result.handle, 0u);
    QCOMPARE(result.error, EINVAL);
    QVERIFY2(result.elapsedMs < 100, "a text check must not wait for the network");
    // No request reached the board: it still has its power-on outputs and
    // printed nothing but its listening line.
    QCOMPARE(emulator.Lines().size(), 1);
}

void tst_VCETHW::connectRefused()
{
    ClosedPort closed;
    QVERIFY(closed.port != 0);
    ConnectResult result = Connect(QByteArray("127.0.0.1:") + QByteArray::number(closed.port));
    QCOMPARE(result.handle, 0u);
    QCOMPARE(result.error, ECONNREFUSED);
    QVERIFY(result.elapsedMs < CallLimitMs);
}

void tst_VCETHW::connectToOtherDevice()
{
    QVERIFY2(emulator.Start({"--product", "0x1234"}), qPrintable(emulator.Failure()));
    ConnectResult result = Connect(emulator.Address().toLatin1());
    QCOMPARE(result.handle, 0u);
    QCOMPARE(result.error, ENODEV);
}

void tst_VCETHW::connectToSilentPeer_data()
{
    QTest::addColumn<bool>("handshake");
    QTest::newRow("connects, never answers") << true;
    QTest::newRow("handshake never completes") << false;
}

void tst_VCETHW::connectToSilentPeer()
{
    QFETCH(bool, handshake);
    QByteArray address;
    // A listener whose queue is full drops further connection attempts, so
    // the connect itself has to time out.
    int listener = -1;
    std::vector<int> queued;
    if (handshake) {
        QVERIFY2(emulator.Start({"--silent"}), qPrintable(emulator.Failure()));
        address = emulator.Address().toLatin1();
    } else {
        ClosedPort port;
        QVERIFY(port.port != 0);
        QCOMPARE(listen(port.fd, 0), 0);
        std::swap(listener, port.fd);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port.port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 3; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
            queued.push_back(fd);
        }
        address = QByteArray("127.0.0.1:") + QByteArray::number(port.port);
    }
    ConnectResult result = Connect(address);
    for (int fd : queued)
        close(fd);
    if (listener >= 0)
        close(listener);
    QCOMPARE(result.handle, 0u);
    QCOMPARE(result.error, ETIMEDOUT);
    QVERIFY(result.elapsedMs >= VCN_TIMEOUT_MS - 50);
    QVERIFY(result.elapsedMs < CallLimitMs);
}

void tst_VCETHW::writeOutputs_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("all off") << 0x00;
    QTest::newRow("alternating") << 0x55;
    QTest::newRow("ends") << 0x81;
    QTest::newRow("middle") << 0x7E;
    QTest::newRow("one bit") << 0x08;
    QTest::newRow("as at power-on") << 0xFF; // still reported by the board
}

void tst_VCETHW::writeOutputs()
{
    QFETCH(int, value);
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    uint32_t handle = ConnectOrFail(emulator.Address());
    QVERIFY(handle);
    QCOMPARE(ReadBack().outputs, quint8(0xFF)); // power-on state
    uint32_t count = 1;
    const uint8_t data = uint8_t(value);
    QCOMPARE(VCN_DIO_WriteAll(handle, &count, &data), 0u);
    QCOMPARE(count, 1u);
    QCOMPARE(ReadBack().outputs, quint8(value));
    const QString hex = QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    QVERIFY(emulator.WaitForLine(QStringLiteral("outputs 0x") + hex));
}

void tst_VCETHW::writeOutputsRejectsArguments_data()
{
    QTest::addColumn<int>("count"); // -1: NULL pointer
    QTest::addColumn<bool>("nullData");
    QTest::newRow("count 0") << 0 << false;
    QTest::newRow("count 2") << 2 << false;
    QTest::newRow("count huge") << -2 << false;
    QTest::newRow("no count") << -1 << false;
    QTest::newRow("no data") << 1 << true;
}

void tst_VCETHW::writeOutputsRejectsArguments()
{
    QFETCH(int, count);
    QFETCH(bool, nullData);
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    uint32_t handle = ConnectOrFail(emulator.Address());
    QVERIFY(handle);
    uint32_t value = count == -2 ? 0xFFFFFFFFu : uint32_t(count);
    const uint8_t data[8] = {};
    QCOMPARE(VCN_DIO_WriteAll(handle, count == -1 ? nullptr : &value, nullData ? nullptr : data),
             uint32_t(EINVAL));
    QCOMPARE(ReadBack().outputs, quint8(0xFF));
    QCOMPARE(WriteByte(handle, 0x00), 0u); // the connection is still fine
}

void tst_VCETHW::slowBoard_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<uint>("result");
    QTest::newRow("slow but in time") << 300 << 0u;
    QTest::newRow("too slow") << VCN_TIMEOUT_MS + 400 << uint(ETIMEDOUT);
}

void tst_VCETHW::slowBoard()
{
    QFETCH(int, delayMs);
    QFETCH(uint, result);
    QVERIFY2(emulator.Start({"--slow-ms", QString::number(delayMs)}),
             qPrintable(emulator.Failure()));
    ConnectResult connected = Connect(emulator.Address().toLatin1());
    if (result == 0) {
        QVERIFY(connected.handle);
        handles.push_back(connected.handle);
        QCOMPARE(WriteByte(connected.handle, 0x3C), 0u);
        QCOMPARE(ReadBack().outputs, quint8(0x3C));
    } else {
        QCOMPARE(connected.handle, 0u);
        QCOMPARE(uint(connected.error), result);
        QVERIFY(connected.elapsedMs < CallLimitMs);
    }
}

void tst_VCETHW::changeNetworking()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString stateFile = folder.filePath(QStringLiteral("board.state"));
    QVERIFY2(emulator.Start({"--state", stateFile}), qPrintable(emulator.Failure()));
    uint32_t handle = ConnectOrFail(emulator.Address());
    QVERIFY(handle);

    const int before = emulator.Lines().size();
    QCOMPARE(VCN_ChangeNetworking(handle, "127.0.0.2", "255.0.0.0", "127.0.0.254"), 0u);
    QVERIFY(emulator.WaitForLine(QStringLiteral("listening on 127.0.0.2:"), 3000, before));
    QVERIFY(emulator.FindLine(QStringLiteral("network 127.0.0.2 mask 255.0.0.0 gateway "
                                             "127.0.0.254"),
                              before) >= 0);
    QCOMPARE(emulator.Host(), QStringLiteral("127.0.0.2"));
    // The board dropped the old connection; the new address works.
    QVERIFY(WriteByte(handle, 0x01) != 0);
    uint32_t moved = ConnectOrFail(emulator.Address());
    QVERIFY(moved);
    TBoardSnapshot board = ReadBack();
    QCOMPARE(DottedIPv4(board.ip), QStringLiteral("127.0.0.2"));
    QCOMPARE(DottedIPv4(board.mask), QStringLiteral("255.0.0.0"));
    QCOMPARE(DottedIPv4(board.gateway), QStringLiteral("127.0.0.254"));

    // The settings survive a power cycle.
    QVERIFY2(emulator.Restart(), qPrintable(emulator.Failure()));
    QCOMPARE(emulator.Host(), QStringLiteral("127.0.0.2"));
    QVERIFY(ConnectOrFail(emulator.Address()));

    // Moving to an address this host lacks leaves the board unreachable.
    uint32_t last = ConnectOrFail(emulator.Address());
    QVERIFY(last);
    const int beforeAway = emulator.Lines().size();
    QCOMPARE(VCN_ChangeNetworking(last, "192.0.2.10", "255.255.255.0", "0.0.0.0"), 0u);
    QVERIFY(emulator.WaitForLine(QStringLiteral("not listening"), 3000, beforeAway));
    QVERIFY(!emulator.IsListening());
    QFile file(stateFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("ip=192.0.2.10\n"));
}

void tst_VCETHW::changeNetworkingRejects_data()
{
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QByteArray>("gateway");
    QTest::newRow("malformed ip") << QByteArray("127.0.0") << QByteArray("255.0.0.0")
                                  << QByteArray("0.0.0.0");
    QTest::newRow("empty mask") << QByteArray("127.0.0.2") << QByteArray("")
                                << QByteArray("0.0.0.0");
    QTest::newRow("non-contiguous mask")
        << QByteArray("127.0.0.2") << QByteArray("255.0.255.0") << QByteArray("0.0.0.0");
    QTest::newRow("ip 0.0.0.0") << QByteArray("0.0.0.0") << QByteArray("255.0.0.0")
                                << QByteArray("0.0.0.0");
    QTest::newRow("multicast") << QByteArray("239.1.1.1") << QByteArray("255.0.0.0")
                               << QByteArray("0.0.0.0");
    QTest::newRow("network address")
        << QByteArray("127.0.0.0") << QByteArray("255.255.255.0") << QByteArray("0.0.0.0");
    QTest::newRow("broadcast address")
        << QByteArray("127.0.0.255") << QByteArray("255.255.255.0") << QByteArray("0.0.0.0");
    QTest::newRow("gateway outside")
        << QByteArray("127.0.0.2") << QByteArray("255.255.255.0") << QByteArray("127.0.1.1");
    QTest::newRow("gateway with port")
        << QByteArray("127.0.0.2") << QByteArray("255.0.0.0") << QByteArray("127.0.0.1:502");
    QTest::newRow("null ip") << QByteArray() << QByteArray("255.0.0.0") << QByteArray("0.0.0.0");
}

void tst_VCETHW::changeNetworkingRejects()
{
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, mask);
    QFETCH(QByteArray, gateway);
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    uint32_t handle = ConnectOrFail(emulator.Address());
    QVERIFY(handle);
    const TBoardSnapshot before = ReadBack();
    QCOMPARE(VCN_ChangeNetworking(handle, ip.isNull() ? nullptr : ip.constData(), mask.constData(),
                                  gateway.constData()),
             uint32_t(EINVAL));
    const TBoardSnapshot after = ReadBack();
    QCOMPARE(after.ip, before.ip);
    QCOMPARE(after.mask, before.mask);
    QCOMPARE(after.gateway, before.gateway);
    QCOMPARE(emulator.FindLine(QStringLiteral("network")), -1);
    QCOMPARE(WriteByte(handle, 0x11), 0u); // the connection stays usable
}

void tst_VCETHW::boardRefuses_data()
{
    QTest::addColumn<int>("exception");
    QTest::addColumn<uint>("result");
    QTest::newRow("illegal function") << 1 << uint(EOPNOTSUPP);
    QTest::newRow("illegal data address") << 2 << uint(EOPNOTSUPP);
    QTest::newRow("illegal data value") << 3 << uint(EINVAL);
    QTest::newRow("device failure") << 4 << uint(EIO);
    QTest::newRow("busy") << 6 << uint(EBUSY);
    QTest::newRow("gateway target") << 11 << uint(EHOSTUNREACH);
}

void tst_VCETHW::boardRefuses()
{
    QFETCH(int, exception);
    QFETCH(uint, result);
    QVERIFY2(emulator.Start({"--exception", QString::number(exception)}),
             qPrintable(emulator.Failure()));
    uint32_t handle = ConnectOrFail(emulator.Address());
    QVERIFY(handle);
    QCOMPARE(VCN_ChangeNetworking(handle, "127.0.0.3", "255.0.0.0", "0.0.0.0"), result);
    QCOMPARE(WriteByte(handle, 0x00), result);
    const TBoardSnapshot board = ReadBack();
    QCOMPARE(DottedIPv4(board.ip), QStringLiteral("127.0.0.1"));
    QCOMPARE(board.outputs, quint8(0xFF));
}

void tst_VCETHW::lostConnection_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("kill");
    QTest::newRow("emulator killed") << QStringList() << true;
    // Identity read and one write answered, then the board hangs up.
    QTest::newRow("board closes") << QStringList{"--close-after", "2"} << false;
    // The board vanishes in the middle of the write request.
    QTest::newRow("cut mid-request") << QStringList{"--close-after-bytes", "17"} << false;
}

void tst_VCETHW::lostConnection()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, kill);
    QVERIFY2(emulator.Start(arguments), qPrintable(emulator.Failure()));
    uint32_t handle = ConnectOrFail(emulator.Address());
    QVERIFY(handle);
    if (kill) {
        QCOMPARE(WriteByte(handle, 0x0F), 0u);
        emulator.Stop();
    } else if (!arguments.contains(QStringLiteral("--close-after-bytes"))) {
        QCOMPARE(WriteByte(handle, 0x0F), 0u);
    }

    QElapsedTimer timer;
    timer.start();
    uint32_t code = WriteByte(handle, 0xF0);
    QVERIFY2(IsSocketError(code), qPrintable(QString::number(code)));
    QVERIFY(timer.elapsed() < CallLimitMs);
    // It stays broken without hanging.
    QVERIFY(VCN_ChangeNetworking(handle, "127.0.0.9", "255.0.0.0", "0.0.0.0") != 0);
    QVERIFY(timer.elapsed() < 2 * CallLimitMs);
    QCOMPARE(VCN_Disconnect(handle), 0u);

    if (kill)
        QVERIFY2(emulator.Restart(), qPrintable(emulator.Failure()));
    uint32_t again = ConnectOrFail(emulator.Address());
    QVERIFY(again);
    QVERIFY(again != handle);
}

void tst_VCETHW::unknownHandles()
{
    uint8_t data = 0;
    uint32_t count = 1;
    QCOMPARE(VCN_DIO_WriteAll(0, &count, &data), uint32_t(EBADF));
    QCOMPARE(VCN_DIO_WriteAll(0xFFFFFFFFu, &count, &data), uint32_t(EBADF));
    QCOMPARE(VCN_ChangeNetworking(0, "127.0.0.2", "255.0.0.0", "0.0.0.0"), uint32_t(EBADF));
    QCOMPARE(VCN_Disconnect(0), 0u);
    QCOMPARE(VCN_Disconnect(0xDEADBEEFu), 0u);

    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    uint32_t handle = VCN_Connect(emulator.Address().toLatin1().constData(), 0);
    QVERIFY(handle);
    QCOMPARE(VCN_Disconnect(handle), 0u);
    QCOMPARE(VCN_Disconnect(handle), 0u); // twice is harmless
    QCOMPARE(WriteByte(handle, 0x00), uint32_t(EBADF));
    QCOMPARE(VCN_ChangeNetworking(handle, "127.0.0.2", "255.0.0.0", "0.0.0.0"), uint32_t(EBADF));
    // The old value is never handed out again.
    uint32_t next = ConnectOrFail(emulator.Address());
    QVERIFY(next);
    QVERIFY(next != handle);
    QCOMPARE(ReadBack().outputs, quint8(0xFF));
}

void tst_VCETHW::concurrentCalls()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    const QByteArray address = emulator.Address().toLatin1();
    constexpr int Threads = 6;
    constexpr int Rounds = 40;

    // Each thread its own connection, plus all of them on one shared handle,
    // while connects and disconnects run alongside.
    uint32_t shared = ConnectOrFail(emulator.Address());
    QVERIFY(shared);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    std::vector<uint32_t> own(Threads, 0);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            own[t] = VCN_Connect(address.constData(), 0);
            if (own[t] == 0) {
                ++failures;
                return;
            }
            for (int r = 0; r < Rounds; ++r) {
                if (WriteByte(own[t], uint8_t(r)) != 0 || WriteByte(shared, uint8_t(t)) != 0)
                    ++failures;
                if (r % 10 == 0) {
                    uint32_t extra = VCN_Connect(address.constData(), 0);
                    if (extra == 0 || WriteByte(extra, 0x42) != 0)
                        ++failures;
                    VCN_Disconnect(extra);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    std::sort(own.begin(), own.end());
    QVERIFY(std::adjacent_find(own.begin(), own.end()) == own.end()); // all distinct
    for (uint32_t handle : own)
        VCN_Disconnect(handle);

    // Disconnecting a handle while other threads use it ends their calls
    // cleanly: success before, EBADF after.
    uint32_t doomed = ConnectOrFail(emulator.Address());
    QVERIFY(doomed);
    std::atomic<bool> wrongCode{false};
    threads.clear();
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < Rounds; ++r) {
                uint32_t code = WriteByte(doomed, 0x24);
                if (code != 0 && code != EBADF)
                    wrongCode = true;
            }
        });
    }
    VCN_Disconnect(doomed);
    for (auto& thread : threads)
        thread.join();
    QVERIFY(!wrongCode);
    QCOMPARE(WriteByte(doomed, 0x24), uint32_t(EBADF));
}

QTEST_GUILESS_MAIN(tst_VCETHW)
#include "tst_vcethw.moc"
