// The board emulator: its request handling fed frame by frame, and the real
// program fed junk, half requests, bursts of clients and state files.
#include "board_core.h"
#include "board_readback.h"
#include "emulator_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace
{

QByteArray Bytes(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// A plain TCP client for sending whatever bytes a test wants.
class RawClient
{
public:
    RawClient(const QString& host, quint16 port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        inet_pton(AF_INET, host.toLatin1().constData(), &where.sin_addr);
        connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    ~RawClient()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Send(const QByteArray& bytes)
    {
        return send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads until `count` bytes arrived, the peer closed, or timeoutMs passed.
    QByteArray Receive(int count, int timeoutMs = 2000)
    {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < count && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(deadline.remainingTime())) <= 0)
                break;
            char buffer[512];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                peerClosed = true;
                break;
            }
            out.append(buffer, int(n));
        }
        return out;
    }
    // "127.0.0.1:PORT" of this end, as the emulator sees it.
    QString LocalAddress() const
    {
        sockaddr_in here{};
        socklen_t length = sizeof here;
        getsockname(fd, reinterpret_cast<sockaddr*>(&here), &length);
        return QStringLiteral("127.0.0.1:%1").arg(ntohs(here.sin_port));
    }
    int fd;
    bool connected = false;
    bool peerClosed = false;
};

const QByteArray IdentityRequest = QByteArray::fromHex("000100000006010400000002");
const QByteArray IdentityReply = QByteArray::fromHex("00010000000701040477200002");

} // namespace

class tst_BoardEmulator : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void frameLength_data();
    void frameLength();
    void handleRequest_data();
    void handleRequest();
    void settingsNeedStorage();

    void survivesJunk_data();
    void survivesJunk();
    void splitAndPipelinedRequests();
    void burstOfClients();
    void stateFile_data();
    void stateFile();
    void rebindFails();
    void badArguments_data();
    void badArguments();
    void connectionLines();
    void connectionClosedOnMove();
    void delayReply();
    void macLine_data();
    void macLine();

private:
    TEmulatorProcess emulator;
};

void tst_BoardEmulator::cleanup()
{
    emulator.Stop();
}

void tst_BoardEmulator::frameLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("half header") << QByteArray::fromHex("000100") << 0;
    QTest::newRow("header only") << QByteArray::fromHex("00010000000601") << 0;
    QTest::newRow("complete") << IdentityRequest << 12;
    QTest::newRow("complete and more") << IdentityRequest + IdentityRequest.left(3) << 12;
    QTest::newRow("not Modbus protocol") << QByteArray::fromHex("000100010006010400000002") << -1;
    QTest::newRow("length 1") << QByteArray::fromHex("00010000000101") << -1;
    QTest::newRow("length too big") << QByteArray::fromHex("00010000ffff01") << -1;
    QTest::newRow("HTTP") << QByteArray("GET / HTTP/1.0\r\n") << -1;
}

void tst_BoardEmulator::frameLength()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QCOMPARE(FrameLength(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())),
             long(length));
}

void tst_BoardEmulator::handleRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QString>("ip");

    auto row = [](const char* name, const char* request, const char* reply, int outputs = 0xFF,
                  const char* ip = "127.0.0.1") {
        QTest::newRow(name) << QByteArray::fromHex(request) << QByteArray::fromHex(reply) << outputs
                            << QString::fromLatin1(ip);
    };
    row("identity", "000100000006010400000002", "00010000000701040477200002");
    row("identity, other unit echoed", "beef00000006070400000002", "beef0000000707040477200002");
    row("version alone", "000200000006010400010001", "0002000000050104020002");
    row("input register 2", "000300000006010400020001", "000300000003018402");
    row("read coils", "000400000006010100000008", "0004000000040101 01ff");
    row("read coils 3..5", "000400000006010100030003", "0004000000040101 0107");
    row("read coil 8", "000400000006010100080001", "000400000003018102");
    row("read coils, no count", "0004000000040101 0000", "000400000003018103");
    row("write coil 0 off", "00050000000601050000 0000", "00050000000601050000 0000", 0xFE);
    row("write coil 7 off", "00050000000601050007 0000", "00050000000601050007 0000", 0x7F);
    row("write coil, bad value", "00050000000601050000 1234", "000500000003018503");
    row("write 8 coils", "0006000000080 10f000000080 1 7e", "000600000006010f00000008", 0x7E);
    row("write coils 2..3", "0006000000080 10f000200020 1 00", "000600000006010f00020002", 0xF3);
    row("write 9 coils", "0006000000090 10f00000009 02 ff01", "000600000003018f02");
    row("write coils, byte count wrong", "0006000000080 10f00000008 02 7e", "000600000003018f03");
    row("read settings", "000700000006010301000007",
        "000700000011010 30e 7f00 0001 ff00 0000 0000 0000 0000");
    row("read past settings", "000700000006010301000008", "000700000003018302");
    row("read register 0", "000700000006010300000001", "000700000003018302");
    row("change settings", "000800000015011001000007 0e 7f00 0002 ffff ff00 7f00 0001 a5a5",
        "000800000006011001000007", 0xFF, "127.0.0.2");
    row("settings without key", "000800000015011001000007 0e 7f00 0002 ffff ff00 7f00 0001 0000",
        "000800000003019003");
    row("settings in part", "00080000000f011001000004 08 7f00 0002 ffff ff00",
        "000800000003019003");
    row("settings refused", "000800000015011001000007 0e 7f00 0002 ff00 ff00 0000 0000 a5a5",
        "000800000003019003");
    row("settings short of data", "000800000013011001000007 0e 7f00 0002 ffff ff00 7f00 0001",
        "000800000003019003");
    row("register write outside", "000900000009011002000001 02 1234", "000900000003019002");
    row("single register write", "000900000006010601060000", "000900000003018603");
    row("unknown function", "000a00000002012b", "000a0000000301ab01");
    row("discrete inputs", "000a00000006010200000008", "000a00000003018201");
}

void tst_BoardEmulator::handleRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, outputs);
    QFETCH(QString, ip);

    BoardState board;
    RequestResult result = HandleRequest(
        board, reinterpret_cast<const uint8_t*>(request.constData()), size_t(request.size()));
    QCOMPARE(Bytes(result.reply).toHex(), reply.toHex());
    QCOMPARE(int(board.outputs), outputs);
    QCOMPARE(result.outputsChanged, outputs != 0xFF);
    QCOMPARE(result.outputsWritten, outputs != 0xFF);
    QCOMPARE(DottedIPv4(board.network.ip), ip);
    QCOMPARE(result.networkChanged, ip != QLatin1String("127.0.0.1"));
}

void tst_BoardEmulator::settingsNeedStorage()
{
    // A board that cannot store settings must not take them.
    BoardState board;
    board.persistNetwork = [](const NetworkSettings&) { return false; };
    const QByteArray request =
        QByteArray::fromHex("000800000015011001000007 0e 7f00 0002 ffff ff00 7f00 0001 a5a5");
    RequestResult result = HandleRequest(
        board, reinterpret_cast<const uint8_t*>(request.constData()), size_t(request.size()));
    QCOMPARE(Bytes(result.reply).toHex(), QByteArray("000800000003019004"));
    QVERIFY(!result.networkChanged);
    QCOMPARE(board.network, DefaultNetworkSettings());
}

void tst_BoardEmulator::survivesJunk_data()
{
    QTest::addColumn<QByteArray>("junk");
    QTest::addColumn<bool>("hangsUp"); // the emulator drops the connection at once
    QTest::newRow("HTTP request") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << true;
    QTest::newRow("zeros") << QByteArray(300, '\0') << true;
    QTest::newRow("half header") << QByteArray::fromHex("0001000000") << false;
    QTest::newRow("half request") << IdentityRequest.left(9) << false;
    QTest::newRow("longest frame of junk")
        << QByteArray::fromHex("00010000 00fe 01") + QByteArray(253, '\x55') << false;
}

void tst_BoardEmulator::survivesJunk()
{
    QFETCH(QByteArray, junk);
    QFETCH(bool, hangsUp);
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    {
        RawClient client(emulator.Host(), emulator.Port());
        QVERIFY(client.connected);
        QVERIFY(client.Send(junk));
        if (hangsUp) {
            client.Receive(1);
            QVERIFY(client.peerClosed);
        }
        // Leaving with a request half sent.
    }
    RawClient other(emulator.Host(), emulator.Port());
    QVERIFY(other.Send(IdentityRequest));
    QCOMPARE(other.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    QVERIFY(emulator.IsRunning());
}

void tst_BoardEmulator::splitAndPipelinedRequests()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    RawClient client(emulator.Host(), emulator.Port());
    QVERIFY(client.Send(IdentityRequest.left(5)));
    QVERIFY(client.Receive(1, 100).isEmpty()); // nothing until the request is whole
    QVERIFY(client.Send(IdentityRequest.mid(5)));
    QCOMPARE(client.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    QVERIFY(client.Send(IdentityRequest + IdentityRequest + IdentityRequest));
    QCOMPARE(client.Receive(3 * IdentityReply.size()).toHex(),
             (IdentityReply + IdentityReply + IdentityReply).toHex());
}

void tst_BoardEmulator::burstOfClients()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 150; ++i) {
        clients.push_back(std::make_unique<RawClient>(emulator.Host(), emulator.Port()));
        QVERIFY(clients.back()->connected);
    }
    for (auto& client : clients)
        QVERIFY(client->Send(IdentityRequest));
    for (auto& client : clients)
        QCOMPARE(client->Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
}

void tst_BoardEmulator::stateFile_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("listen");     // empty: 127.0.0.1
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("complains");
    const QString none;
    const QString local = QStringLiteral("127.0.0.1");
    QTest::newRow("missing") << QByteArray() << none << local << false;
    QTest::newRow("stored") << QByteArray(
                                   "# comment\nip=127.0.0.3\nmask=255.255.0.0\ngateway=127.0.0.1\n")
                            << none << QStringLiteral("127.0.0.3") << false;
    QTest::newRow("stored, CRLF")
        << QByteArray("# comment\r\nip=127.0.0.3\r\nmask=255.255.0.0\r\ngateway=127.0.0.1\r\n")
        << none << QStringLiteral("127.0.0.3") << false;
    QTest::newRow("stored wins over --listen")
        << QByteArray("ip=127.0.0.3\nmask=255.255.0.0\ngateway=0.0.0.0\n")
        << QStringLiteral("127.0.0.4") << QStringLiteral("127.0.0.3") << false;
    // Stored settings elsewhere: the board is not reachable from this host.
    QTest::newRow("stored elsewhere")
        << QByteArray("ip=192.0.2.10\nmask=255.255.255.0\ngateway=0.0.0.0\n") << none << none
        << false;
    QTest::newRow("garbage") << QByteArray("\x01\x02 not settings") << none << local << true;
    QTest::newRow("empty") << QByteArray("") << none << local << true;
    QTest::newRow("half written") << QByteArray("ip=127.0.0.3\nmask=255.2") << none << local
                                  << true;
    QTest::newRow("refused settings")
        << QByteArray("ip=127.0.0.0\nmask=255.0.0.0\ngateway=0.0.0.0\n") << none << local << true;
    QTest::newRow("key twice") << QByteArray("ip=127.0.0.3\nip=127.0.0.4\nmask=255.0.0.0\n"
                                             "gateway=0.0.0.0\n")
                               << none << local << true;
    QTest::newRow("corrupt keeps --listen")
        << QByteArray("ip=127.0.0.3\nmask=255.2") << QStringLiteral("127.0.0.4")
        << QStringLiteral("127.0.0.4") << true;
}

void tst_BoardEmulator::stateFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, listen);
    QFETCH(QString, host);
    QFETCH(bool, complains);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("state"));
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QStringList arguments{"--state", path};
    if (!listen.isEmpty())
        arguments << "--listen" << listen + QStringLiteral(":0");
    if (host.isEmpty()) {
        QVERIFY(!emulator.Start(arguments));
        QVERIFY(emulator.FindLine(QStringLiteral("not listening: this host has no address "
                                                 "192.0.2.10")) >= 0);
        QVERIFY(emulator.IsRunning());
        return;
    }
    QVERIFY2(emulator.Start(arguments), qPrintable(emulator.Failure()));
    QCOMPARE(emulator.Host(), host);
    QCOMPARE(emulator.ErrorOutput().contains(QStringLiteral("corrupt")), complains);
    if (complains)
        QVERIFY2(
            emulator.ErrorOutput().contains(QStringLiteral("keeping the --listen address ") + host),
            qPrintable(emulator.ErrorOutput()));

    // The board's own settings agree with where it listens.
    TBoardSnapshot board;
    QString why;
    QVERIFY2(ReadBoard(emulator.Host(), emulator.Port(), &board, &why), qPrintable(why));
    QCOMPARE(DottedIPv4(board.ip), host);

    // A change replaces the file as a whole, leaving no temporary behind.
    RawClient client(emulator.Host(), emulator.Port());
    QVERIFY(client.Send(
        QByteArray::fromHex("000100000015011001000007 0e 7f00 0005 ff00 0000 0000 0000 a5a5")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000100000006011001000007"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("listening on 127.0.0.5:")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("# board-emulator network settings\nip=127.0.0.5\n"
                                        "mask=255.0.0.0\ngateway=0.0.0.0\n"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"state"});
}

void tst_BoardEmulator::rebindFails()
{
    // Someone else holds the new address and port: the client already got
    // its yes, so the emulator must say why it is gone.
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(holder >= 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(emulator.Port());
    inet_pton(AF_INET, "127.0.0.7", &where.sin_addr);
    QVERIFY(bind(holder, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0);
    QVERIFY(listen(holder, 1) == 0);
    RawClient client(emulator.Host(), emulator.Port());
    QVERIFY(client.Send(
        QByteArray::fromHex("000100000015011001000007 0e 7f00 0007 ff00 0000 0000 0000 a5a5")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000100000006011001000007"));
    const bool said = emulator.WaitForLine(
        QStringLiteral("not listening: cannot listen on 127.0.0.7:%1: Address already in use")
            .arg(emulator.Port()));
    close(holder);
    QVERIFY2(said, qPrintable(emulator.Lines().join(QLatin1Char('|'))));
    QVERIFY(!emulator.IsListening());
    QVERIFY(emulator.IsRunning());
}

void tst_BoardEmulator::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("octal-looking port") << QStringList{"--listen", "127.0.0.1:024502"};
    QTest::newRow("hex port") << QStringList{"--listen", "127.0.0.1:0x5FB4"};
    QTest::newRow("signed port") << QStringList{"--listen", "127.0.0.1:+1502"};
    QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:65536"};
    QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1:"};
    QTest::newRow("port and space") << QStringList{"--listen", "127.0.0.1:1502 "};
    QTest::newRow("host name") << QStringList{"--listen", "localhost:1502"};
    QTest::newRow("delay of request 0") << QStringList{"--delay-reply", "0:100"};
    QTest::newRow("delay without ms") << QStringList{"--delay-reply", "2"};
    QTest::newRow("delay, empty ms") << QStringList{"--delay-reply", "2:"};
    QTest::newRow("delay, no request") << QStringList{"--delay-reply", ":100"};
    QTest::newRow("delay, negative") << QStringList{"--delay-reply", "2:-1"};
    QTest::newRow("delay, junk") << QStringList{"--delay-reply", "2:100x"};
    QTest::newRow("delay, hex") << QStringList{"--delay-reply", "0x2:100"};
    QTest::newRow("short MAC") << QStringList{"--mac", "02:00:00:00:00"};
    QTest::newRow("MAC with dashes") << QStringList{"--mac", "02-00-00-00-00-01"};
    QTest::newRow("MAC, bad digit") << QStringList{"--mac", "02:00:00:00:00:0g"};
}

void tst_BoardEmulator::badArguments()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(TEmulatorProcess::ProgramPath(),
                  QStringList{"--listen", "127.0.0.1:0"} + arguments);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("bad value for " + arguments[0].toLatin1()));
    QVERIFY(!process.readAllStandardOutput().contains("listening"));
}

void tst_BoardEmulator::connectionLines()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    QString first, second;
    {
        RawClient a(emulator.Host(), emulator.Port());
        RawClient b(emulator.Host(), emulator.Port());
        QVERIFY(a.connected && b.connected);
        first = a.LocalAddress();
        second = b.LocalAddress();
        QVERIFY(emulator.WaitForLine(QStringLiteral("connection opened from ") + first));
        QVERIFY(emulator.WaitForLine(QStringLiteral("connection opened from ") + second));
        QCOMPARE(emulator.FindLine(QStringLiteral("connection closed")), -1);
        QVERIFY(a.Send(IdentityRequest));
        QCOMPARE(a.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    }
    QVERIFY(emulator.WaitForLine(QStringLiteral("connection closed from ") + first));
    QVERIFY(emulator.WaitForLine(QStringLiteral("connection closed from ") + second));

    // Junk makes the emulator hang up: that end is reported too.
    RawClient junk(emulator.Host(), emulator.Port());
    QVERIFY(junk.Send(QByteArray("GET / HTTP/1.0\r\n\r\n")));
    QVERIFY(emulator.WaitForLine(QStringLiteral("connection closed from ") + junk.LocalAddress()));
    QCOMPARE(emulator.Lines().filter(QStringLiteral("connection opened")).size(), 3);
    QCOMPARE(emulator.Lines().filter(QStringLiteral("connection closed")).size(), 3);
}

void tst_BoardEmulator::connectionClosedOnMove()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    RawClient watcher(emulator.Host(), emulator.Port());
    RawClient client(emulator.Host(), emulator.Port());
    QVERIFY(client.Send(
        QByteArray::fromHex("000100000015011001000007 0e 7f00 0006 ff00 0000 0000 0000 a5a5")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000100000006011001000007"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("listening on 127.0.0.6:")));
    QVERIFY(emulator.FindLine(QStringLiteral("connection closed from ") + watcher.LocalAddress()) >=
            0);
    QVERIFY(emulator.FindLine(QStringLiteral("connection closed from ") + client.LocalAddress()) >=
            0);
}

void tst_BoardEmulator::delayReply()
{
    // The second request overall, whichever client sends it, is late.
    QVERIFY2(emulator.Start({"--delay-reply", "2:400"}), qPrintable(emulator.Failure()));
    RawClient a(emulator.Host(), emulator.Port());
    RawClient b(emulator.Host(), emulator.Port());
    QVERIFY(a.Send(IdentityRequest));
    QCOMPARE(a.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    QVERIFY(b.Send(IdentityRequest));
    QVERIFY(b.Receive(1, 200).isEmpty()); // not before its delay
    QCOMPARE(b.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    QVERIFY(a.Send(IdentityRequest));
    QCOMPARE(a.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
}

void tst_BoardEmulator::macLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mac"); // %1: the port's low byte
    QTest::newRow("derived") << QStringList() << QStringLiteral("mac 02:%1:7f:00:00:01");
    QTest::newRow("given") << QStringList{"--mac", "0A:bc:DE:01:23:45"}
                           << QStringLiteral("mac 0a:bc:de:01:23:45");
}

void tst_BoardEmulator::macLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, mac);
    QVERIFY2(emulator.Start(arguments), qPrintable(emulator.Failure()));
    const QString expected = mac.contains(QLatin1String("%1"))
                                 ? mac.arg(emulator.Port() & 0xFF, 2, 16, QLatin1Char('0'))
                                 : mac;
    QCOMPARE(emulator.Lines().value(0), expected);
    QVERIFY(emulator.Lines().value(1).startsWith(QLatin1String("listening on ")));
}

QTEST_GUILESS_MAIN(tst_BoardEmulator)
#include "tst_board_emulator.moc"
