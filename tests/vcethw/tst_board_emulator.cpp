// The board emulator: its request handling fed frame by frame, and the real
// program fed junk, half requests, bursts of clients and state files.
#include "board_core.h"
#include "board_readback.h"
#include "discovery_handler.h"
#include "emulator_process.h"

#include <QFile>
#include <QProcess>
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

// Makes a deep copy, so the result stays valid after a temporary vector, such as the reply inside
// a returned RequestResult, is gone. An empty vector gives an empty array, which the discovery
// tests compare with an expected empty reply.
QByteArray Bytes(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// A plain TCP client for sending whatever bytes a test wants.
class RawClient
{
public:
    // Blocks until the kernel has completed or refused the connection. A failure is recorded in
    // `connected` instead of being reported here, so a test that does not look at it notices
    // through its first Send or Receive. A completed connection may still be waiting in the listen
    // queue, before the emulator has accepted it.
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
    // The object owns the descriptor. Several tests put a client in a block of its own so that
    // this close happens at a chosen moment and the emulator sees the connection end.
    ~RawClient()
    {
        if (fd >= 0)
            close(fd);
    }
    // MSG_NOSIGNAL turns a write to a connection the emulator has already dropped into a plain
    // error, and so into false; without it SIGPIPE would end the whole test program.
    bool Send(const QByteArray& bytes)
    {
        return send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads until `count` bytes arrived, the peer closed, or timeoutMs passed.
    QByteArray Receive(int count, int timeoutMs = 10000)
    {
        QByteArray out;
        // One deadline covers all the reads together. Each poll gets just the time that is left,
        // so a reply arriving in small pieces cannot stretch the wait beyond timeoutMs.
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < count && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            // A time-out and a poll error both end the loop with what has arrived so far. The
            // caller's comparison then shows the partial reply, and `peerClosed` stays false.
            if (poll(&p, 1, int(deadline.remainingTime())) <= 0)
                break;
            // `count` is a minimum, not a limit: a read takes whatever is waiting, up to the
            // buffer. With count 12 and 24 bytes waiting, 24 come back, so an unexpected second
            // reply makes an exact comparison fail instead of staying unread.
            char buffer[512];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // Zero means the peer closed in an orderly way and a negative result means an error
            // such as a reset. Both count as closed, because a peer that closes with unread input
            // pending usually causes a reset.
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
        // The port was picked by the system during connect, so it has to be asked for, and while
        // the descriptor is still open. The host part is fixed, which fits the tests that use
        // this: their emulator listens on 127.0.0.1.
        sockaddr_in here{};
        socklen_t length = sizeof here;
        getsockname(fd, reinterpret_cast<sockaddr*>(&here), &length);
        return QStringLiteral("127.0.0.1:%1").arg(ntohs(here.sin_port));
    }
    // Has no initialiser; the constructor assigns it before anything reads it. A negative value
    // means there is no socket and nothing to close.
    int fd;
    bool connected = false;
    bool peerClosed = false;
};

quint32 Ipv4(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return ntohl(address.s_addr);
}

// A discovery request: the given header and body, zeros up to 64 bytes.
QByteArray Padded(const char* hex, int size = 64)
{
    // fromHex skips the spaces, which are there just to group the fields. Padding adds and never
    // cuts: FindRequest is 8 bytes and gets 56 zeros, while a `size` below the length of the hex
    // adds nothing. `size` is a parameter so that rows can build datagrams of 63 and 65 bytes.
    QByteArray bytes = QByteArray::fromHex(hex);
    return bytes + QByteArray(size - bytes.size(), '\0');
}

// The board of the discovery tables: 198.51.100.7/24 behind 198.51.100.1.
BoardState DiscoveryBoard()
{
    // The values differ from field to field so that each can be recognised in a reply: outputs
    // 0x5A and uptime 0x1234 appear in FindReply as 5a and 00001234, and the open setup window as
    // the status word 0002 just before the outputs.
    BoardState board;
    board.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    board.network = {Ipv4("198.51.100.7"), Ipv4("255.255.255.0"), Ipv4("198.51.100.1")};
    board.outputs = 0x5A;
    board.uptimeSeconds = 0x1234;
    board.setupOpen = true;
    return board;
}

// Bytes 0 to 3 are the magic, byte 4 the version, byte 5 the type and bytes 6 and 7 the request
// id, which the reply repeats. A reply's type is the request's with 0x80 added: 01 is answered by
// 81 and 02 by 82. In the find reply the MAC starts at byte 8, the address at 14, the status at 30
// and the uptime at 34, which makes 38 bytes.
const char* const FindRequest = "4b5651440101 1234";
const char* const FindReply = "4b5651440181 1234 021122334455 c6336407 ffffff00 c6336401 7720 "
                              "0002 0002 5a 00 00001234";
// Assign to 198.51.100.9/24 behind 198.51.100.1 for the board's MAC.
const char* const AssignRequest = "4b5651440102 beef 021122334455 c6336409 ffffff00 c6336401 a5a5";

// A UDP socket on 127.0.0.1 for unicast discovery requests on loopback.
class DatagramClient
{
public:
    // The port is left at zero, so bind picks a free one. That is an ordinary high port, which
    // matters because the emulator does not answer finds from ports below 1024. A failure is
    // recorded in `bound`.
    DatagramClient()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) == 0;
    }
    ~DatagramClient()
    {
        if (fd >= 0)
            close(fd);
    }
    // The socket is never connected, so one client can ask several boards in turn and still
    // receive a reply from whatever address it really came from, which Receive then reports.
    bool Send(const QByteArray& bytes, const char* host, quint16 port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, host, &to.sin_addr);
        return sendto(fd, bytes.constData(), size_t(bytes.size()), 0,
                      reinterpret_cast<sockaddr*>(&to), sizeof to) == bytes.size();
    }
    // The next datagram and its sender ("HOST:PORT"), or an empty one after
    // timeoutMs.
    QByteArray Receive(QString* from = nullptr, int timeoutMs = 10000)
    {
        // Waits once, for one datagram. Tests that expect silence call this with a short time-out
        // and check that the result is empty.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return {};
        // Far larger than the 38 bytes of a find reply. A datagram longer than the buffer would be
        // cut to 128 bytes, which still shows up as a wrong size in a comparison.
        char buffer[128];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0)
            return {};
        // Written only once a datagram has arrived; after a time-out the caller's string is
        // unchanged, so a check of the sender fails as it should.
        if (from != nullptr)
            *from = DottedIPv4(ntohl(sender.sin_addr.s_addr)) + QLatin1Char(':') +
                    QString::number(ntohs(sender.sin_port));
        return QByteArray(buffer, int(n));
    }
    int fd;
    bool bound = false;
};

// Port of the emulator's "discovery on HOST:PORT" line, 0 without one.
quint16 DiscoveryPort(TEmulatorProcess& emulator)
{
    if (!emulator.WaitForLine(QStringLiteral("discovery on ")))
        return 0;
    const QString line = emulator.Lines().value(emulator.FindLine(QStringLiteral("discovery on ")));
    return quint16(line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).toUInt());
}

// True where loopback is the only interface (a private namespace): there a
// discovery socket on 0.0.0.0 hears nothing from other hosts.
bool OnlyLoopback()
{
    // /proc/net/dev lists this namespace's interfaces (sysfs may show the host's).
    QFile file(QStringLiteral("/proc/net/dev"));
    // Not being able to tell counts as "no", so the caller skips its test instead of opening a
    // discovery socket other hosts could reach.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringList names;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The first two lines of /proc/net/dev are column headings. After them each interface has a
    // line with its name, padded by blanks, in front of the first colon.
    for (int i = 2; i < lines.size(); ++i)
        if (lines[i].contains(':'))
            names << QString::fromLatin1(lines[i].left(lines[i].indexOf(':')).trimmed());
    // Exactly one interface named lo is accepted; a second one of any name makes the answer false.
    return names == QStringList{QStringLiteral("lo")};
}

// A Modbus TCP frame: transaction 0001, protocol 0000, length 0006, unit 01, then function 04 for
// two registers from 0. The length counts the bytes after itself, so the frame is 6 + 6 = 12
// bytes. The reply carries length 7 and is 13 bytes. Sending this pair is the usual way here to
// show that the emulator still serves.
const QByteArray IdentityRequest = QByteArray::fromHex("000100000006010400000002");
const QByteArray IdentityReply = QByteArray::fromHex("00010000000701040477200002");

} // namespace

// Qt Test runs the private slots as tests and feeds each one the rows of its _data slot. Some
// tests build a BoardState and call FrameLength, HandleRequest or HandleDatagram directly, which
// makes exact state checks possible without a process. The others start the program, talk to it
// over real sockets and read the lines it prints. Since the printed lines are part of what is
// tested, changing a message in the program means changing it here.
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
    void watchdogRegisters_data();
    void watchdogRegisters();
    void statusAndIdentity();
    void watchdogTrip();

    // The first discovery tests, up to severalBoardsOneDatagram, call HandleDatagram in this
    // process; from discoveryProcess on the tests run the program itself.
    void discovery_data();
    void discovery();
    void assignMovesOnlyWithEverythingRight();
    void severalBoardsOneDatagram();
    void discoveryProcess();
    void assignProcess_data();
    void assignProcess();
    void maskAndGateway();
    void severalBoards();
    void severalBoardsDiscovery();
    void severalBoardsWatchdog();
    void survivesJunk_data();
    void survivesJunk();
    void splitAndPipelinedRequests();
    void burstOfClients();
    void stateFile_data();
    void stateFile();
    void macInStateFile_data();
    void macInStateFile();
    void unusableStateFileStopsTheStart_data();
    void unusableStateFileStopsTheStart();
    void messagesNameTheProgramAsStarted_data();
    void messagesNameTheProgramAsStarted();
    void watchdogProcess();
    void rebindFails();
    void badArguments_data();
    void badArguments();
    void connectionLines();
    void connectionClosedOnMove();
    void delayReply();
    void macLine_data();
    void macLine();
    void lockWrittenAndKept();
    void lockInForce_data();
    void lockInForce();
    void findSpreadAndRepeat();
    void lowPortsUnanswered();

private:
    // Shared by the slots, each of which starts it with its own arguments. Tests that expect the
    // program to refuse to start run it through a QProcess of their own and take just the program
    // path from here.
    TEmulatorProcess emulator;
};

// Qt Test calls this after every test and every data row, also after a failed check has returned
// early, so no emulator is left running into the next row.
void tst_BoardEmulator::cleanup()
{
    emulator.Stop();
}

// The expected values spell out the contract: 0 means more bytes are needed, a positive number is
// the size of the first whole frame, and -1 means the bytes can never become a request, so waiting
// for more is pointless.
void tst_BoardEmulator::frameLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("half header") << QByteArray::fromHex("000100") << 0;
    // Seven bytes of a frame whose length field is 6, which will be 6 + 6 = 12 bytes long:
    // plausible so far, so the answer is "wait" and not an error.
    QTest::newRow("header only") << QByteArray::fromHex("00010000000601") << 0;
    QTest::newRow("complete") << IdentityRequest << 12;
    // Three bytes of a following request do not change the answer. The caller can take 12 bytes
    // off the front and keep the rest, which pipelined requests depend on.
    QTest::newRow("complete and more") << IdentityRequest + IdentityRequest.left(3) << 12;
    QTest::newRow("not Modbus protocol") << QByteArray::fromHex("000100010006010400000002") << -1;
    // A length of 1 has room for the unit number and none for a function code, so it is refused
    // although the header itself is complete.
    QTest::newRow("length 1") << QByteArray::fromHex("00010000000101") << -1;
    QTest::newRow("length too big") << QByteArray::fromHex("00010000ffff01") << -1;
    // The third and fourth bytes, "T ", sit where the protocol number has to be zero, so plain
    // text is recognised without a look at the length.
    QTest::newRow("HTTP") << QByteArray("GET / HTTP/1.0\r\n") << -1;
}

void tst_BoardEmulator::frameLength()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    // The expected value is converted because QCOMPARE wants both sides to have the same type.
    QCOMPARE(FrameLength(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())),
             long(length));
}

void tst_BoardEmulator::handleRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QString>("ip");

    // The defaults are the state of an untouched board: outputs 0xFF and address 127.0.0.1.
    // handleRequest() derives the expected change flags from any difference to them, so a row that
    // writes 0xFF over 0xFF could not be described in this table.
    auto row = [](const char* name, const char* request, const char* reply, int outputs = 0xFF,
                  const char* ip = "127.0.0.1") {
        QTest::newRow(name) << QByteArray::fromHex(request) << QByteArray::fromHex(reply) << outputs
                            << QString::fromLatin1(ip);
    };
    row("identity", "000100000006010400000002", "00010000000701040477200002");
    // The transaction and unit numbers belong to the client and come back unchanged; beef and 07
    // would show a reply built with fixed values.
    row("identity, other unit echoed", "beef00000006070400000002", "beef0000000707040477200002");
    row("version alone", "000200000006010400010001", "0002000000050104020002");
    row("input registers 0..7", "000300000006010400000008",
        "000300000013010410 7720 0002 0000 0000 0000 0000 0000 0000");
    // An error reply repeats the function with 0x80 added, here 04 as 84, followed by a code. In
    // this table 02 stands for addresses outside the map, 03 for bad contents and 01 for a
    // function that is not supported.
    row("input register 8", "000300000006010400080001", "000300000003018402");
    // A range that begins on a valid register and runs past the last one is refused as a whole; no
    // shortened answer is given.
    row("input registers 7..8", "000300000006010400070002", "000300000003018402");
    row("read coils", "000400000006010100000008", "0004000000040101 01ff");
    // The first coil asked for lands in the lowest bit: 0xFF shifted right by 3 and cut to three
    // coils is 0x07.
    row("read coils 3..5", "000400000006010100030003", "0004000000040101 0107");
    row("read coil 8", "000400000006010100080001", "000400000003018102");
    // The frame is whole by its own length field of 4, but its body ends after the start address.
    // It must be answered as bad contents, without reading a count beyond the end of the data.
    row("read coils, no count", "0004000000040101 0000", "000400000003018103");
    // Turning coil 0 off clears the lowest bit, 0xFF to 0xFE. The value has to be 0000 or ff00;
    // the row with 1234 below is refused and changes nothing.
    row("write coil 0 off", "00050000000601050000 0000", "00050000000601050000 0000", 0xFE);
    row("write coil 7 off", "00050000000601050007 0000", "00050000000601050007 0000", 0x7F);
    row("write coil, bad value", "00050000000601050000 1234", "000500000003018503");
    // The odd spacing has no meaning, as fromHex joins the digits again. The data byte 7e replaces
    // all eight outputs, and the reply repeats just the start and the count.
    row("write 8 coils", "0006000000080 10f000000080 1 7e", "000600000006010f00000008", 0x7E);
    // Coils outside the written range keep their state: clearing bits 2 and 3 of 0xFF leaves 0xF3.
    row("write coils 2..3", "0006000000080 10f000200020 1 00", "000600000006010f00020002", 0xF3);
    row("write 9 coils", "0006000000090 10f00000009 02 ff01", "000600000003018f02");
    // Eight coils need one data byte, so a byte count of 2 contradicts the coil count and is
    // refused before any output changes.
    row("write coils, byte count wrong", "0006000000080 10f00000008 02 7e", "000600000003018f03");
    // Seven registers from 0x0100: address, mask and gateway take two each and one more follows.
    // That is 14 data bytes, so the length field is 3 + 14 = 17, written as 0x11.
    row("read settings", "000700000006010301000007",
        "000700000011010 30e 7f00 0001 ff00 0000 0000 0000 0000");
    row("read past settings", "000700000006010301000008", "000700000003018302");
    // The range begins inside the settings and reaches the watchdog registers at 0x0110. There are
    // no registers between the two blocks, so a read may not bridge them.
    row("read settings into watchdog", "000700000006010301060011", "000700000003018302");
    row("read register 0", "000700000006010300000001", "000700000003018302");
    // All seven registers have to be written in one request, ending in a5a5. The reply still goes
    // out as usual, and the new address is reported through networkChanged.
    row("change settings", "000800000015011001000007 0e 7f00 0002 ffff ff00 7f00 0001 a5a5",
        "000800000006011001000007", 0xFF, "127.0.0.2");
    row("settings without key", "000800000015011001000007 0e 7f00 0002 ffff ff00 7f00 0001 0000",
        "000800000003019003");
    // Address and mask without the rest are refused, so a board can never end up with half of a
    // new configuration.
    row("settings in part", "00080000000f011001000004 08 7f00 0002 ffff ff00",
        "000800000003019003");
    row("settings refused", "000800000015011001000007 0e 7f00 0002 ff00 ff00 0000 0000 a5a5",
        "000800000003019003");
    // The byte count promises 14 bytes and the frame ends after 12. The handler has to compare the
    // count with what is really there before it reads the last register.
    row("settings short of data", "000800000013011001000007 0e 7f00 0002 ffff ff00 7f00 0001",
        "000800000003019003");
    row("register write outside", "000900000009011002000001 02 1234", "000900000003019002");
    // The settings registers cannot be written one at a time, so function 06 is refused here,
    // while the watchdog registers accept it.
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

    // Every row gets a new board, so no row depends on what an earlier one wrote.
    BoardState board;
    RequestResult result = HandleRequest(
        board, reinterpret_cast<const uint8_t*>(request.constData()), size_t(request.size()));
    // Compared as hex text so that a failure prints something readable.
    QCOMPARE(Bytes(result.reply).toHex(), reply.toHex());
    QCOMPARE(int(board.outputs), outputs);
    // Changed and written are separate flags. They are expected to agree here because every
    // accepted output write in the table also changes the value.
    QCOMPARE(result.outputsChanged, outputs != 0xFF);
    QCOMPARE(result.outputsWritten, outputs != 0xFF);
    QCOMPARE(DottedIPv4(board.network.ip), ip);
    QCOMPARE(result.networkChanged, ip != QLatin1String("127.0.0.1"));
}

void tst_BoardEmulator::settingsNeedStorage()
{
    // A board that cannot store settings must not take them.
    BoardState board;
    // The hook reports whether the settings were stored. Returning false imitates a failing
    // memory; the same request is accepted by the untouched board in handleRequest().
    board.persistSettings = [](const NetworkSettings&, bool) { return false; };
    const QByteArray request =
        QByteArray::fromHex("000800000015011001000007 0e 7f00 0002 ffff ff00 7f00 0001 a5a5");
    RequestResult result = HandleRequest(
        board, reinterpret_cast<const uint8_t*>(request.constData()), size_t(request.size()));
    // Error 04 tells the client that the request was fine and the device failed, unlike the 03
    // given for settings that are wrong in themselves.
    QCOMPARE(Bytes(result.reply).toHex(), QByteArray("000800000003019004"));
    QVERIFY(!result.networkChanged);
    QCOMPARE(board.network, DefaultNetworkSettings());
}

void tst_BoardEmulator::watchdogRegisters_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("safe");
    // Expected units and safe byte default to the values of a new board, 0 and 0xFF, so a row for
    // a refused write also checks that nothing was taken over.
    auto row = [](const char* name, const char* request, const char* reply, int units = 0,
                  int safe = 0xFF) {
        QTest::newRow(name) << QByteArray::fromHex(request) << QByteArray::fromHex(reply) << units
                            << safe;
    };
    row("read both", "000100000006010301100002", "00010000000701030400000 0ff");
    row("read safe byte", "000100000006010301110001", "000100000005010302 00ff");
    // Register 0x0112, right behind the two watchdog registers, holds the settings lock and can be
    // read in the same request. 0x0113 is beyond the end, which the next row shows.
    row("read with the lock", "000100000006010301100003", "00010000000901030600000 0ff0000");
    row("read past them", "000100000006010301120002", "000100000003018302");
    row("read before them", "0001000000060103010f0002", "000100000003018302");
    // 0x0258 is 600, the largest time-out taken; 601 in the next row is refused. A unit is 100 ms,
    // as watchdogProcess() shows with 2 units and 200 ms, so the limit is one minute. Zero turns
    // the watchdog off.
    row("time-out 600", "000200000006010601100258", "000200000006010601100258", 600);
    row("time-out 601", "000200000006010601100259", "000200000003018603");
    row("time-out off", "000200000006010601100000", "000200000006010601100000");
    row("safe byte 0", "000200000006010601110000", "000200000006010601110000", 0, 0);
    // The register is 16 bits wide but the outputs are a single byte, so 0x0100 is refused and not
    // cut down to 0.
    row("safe byte 256", "000200000006010601110100", "000200000003018603");
    row("register after them", "000200000006010601130000", "000200000003018602");
    row("both at once", "00030000000b011001100002 04 0005 0081", "000300000006011001100002", 5,
        0x81);
    row("safe byte alone", "000300000009011001110001 02 007e", "000300000006011001110001", 0, 0x7E);
    // The time-out of 5 would be acceptable alone. Expecting 0 units afterwards shows that both
    // values are checked before either is stored.
    row("both, safe byte bad", "00030000000b011001100002 04 0005 0100", "000300000003019003");
    row("both, time-out bad", "00030000000b011001100002 04 ffff 0081", "000300000003019003");
    row("into the next register", "00030000000b011001120002 04 0000 0000", "000300000003019002");
    row("from the register before", "00030000000b0110010f0002 04 0000 0005", "000300000003019002");
}

void tst_BoardEmulator::watchdogRegisters()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, units);
    QFETCH(int, safe);
    BoardState board;
    RequestResult result = HandleRequest(
        board, reinterpret_cast<const uint8_t*>(request.constData()), size_t(request.size()));
    QCOMPARE(Bytes(result.reply).toHex(), reply.toHex());
    QCOMPARE(int(board.watchdogUnits), units);
    QCOMPARE(int(board.safeByte), safe);
    // Byte 7 of a frame is the function code. The flag is expected when the reply is no error
    // (0x80 not set) and the request is no read: the low half of 03 is 3, while 06 gives 6 and
    // 0x10 gives 0.
    QCOMPARE(result.watchdogWritten, (reply[7] & 0x80) == 0 && (request[7] & 0x0F) != 3);
    // Setting a safe byte must not touch the outputs; it is applied when the watchdog trips.
    QCOMPARE(int(board.outputs), 0xFF);
}

void tst_BoardEmulator::statusAndIdentity()
{
    BoardState board;
    board.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    board.uptimeSeconds = 0x00012345;
    board.setupOpen = true;
    // Holds the board by reference, so a change made to it between two calls is seen by the next
    // request.
    auto serve = [&board](const char* hex) {
        const QByteArray request = QByteArray::fromHex(hex);
        return Bytes(HandleRequest(board, reinterpret_cast<const uint8_t*>(request.constData()),
                                   size_t(request.size()))
                         .reply)
            .toHex();
    };
    // Six registers from 2: three for the MAC, one for the status and two for the uptime with the
    // high half first, 0x00012345 as 0001 2345. The status 0002 is the bit for the open setup
    // window.
    QCOMPARE(serve("000100000006010400020006"),
             QByteArray("00010000000f01040c021122334455000200012345"));
    board.setupOpen = false;
    QCOMPARE(serve("000200000006010400050001"), QByteArray("0002000000050104020000"));
}

void tst_BoardEmulator::watchdogTrip()
{
    BoardState board;
    board.safeByte = 0x81;
    board.outputs = 0x3C;
    // Tripping does two things: the outputs take the safe byte, 0x3C to 0x81, and status bit
    // 0x0001 is set, which the request below reads back.
    TripWatchdog(board);
    QCOMPARE(int(board.outputs), 0x81);
    auto status = [&board] {
        const QByteArray request = QByteArray::fromHex("000100000006010400050001");
        return Bytes(HandleRequest(board, reinterpret_cast<const uint8_t*>(request.constData()),
                                   size_t(request.size()))
                         .reply)
            .toHex();
    };
    QCOMPARE(status(), QByteArray("0001000000050104020001"));
    // Reads and other writes leave the bit; a write of the outputs clears it.
    for (const char* keeps : {"000200000006010100000008", "000200000006010601100005"}) {
        // The two requests are a read of the coils and a write of the watchdog time-out. A client
        // that merely looks or sets up the watchdog must not erase the sign that the outputs were
        // forced.
        const QByteArray request = QByteArray::fromHex(keeps);
        HandleRequest(board, reinterpret_cast<const uint8_t*>(request.constData()),
                      size_t(request.size()));
        QCOMPARE(status(), QByteArray("0001000000050104020001"));
    }
    // Each round trips the watchdog again, since the request of the previous round cleared the
    // bit. The order counts for the check after the loop: the second request writes all eight
    // outputs, so 0x7E is what remains.
    for (const char* clears : {"00030000000601050003ff00", "000300000008010f0000000801 7e"}) {
        TripWatchdog(board);
        const QByteArray request = QByteArray::fromHex(clears);
        HandleRequest(board, reinterpret_cast<const uint8_t*>(request.constData()),
                      size_t(request.size()));
        QCOMPARE(status(), QByteArray("0001000000050104020000"));
    }
    QCOMPARE(int(board.outputs), 0x7E);
}

void tst_BoardEmulator::discovery_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("requester");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("setupOpen");
    QTest::addColumn<QByteArray>("reply"); // hex; empty: no answer
    QTest::addColumn<QString>("replyTo");
    QTest::addColumn<QString>("ipAfter");
    const QString me = QStringLiteral("198.51.100.7");
    const QString peer = QStringLiteral("198.51.100.20");
    const QString all = QStringLiteral("255.255.255.255");
    const QString subnet = QStringLiteral("198.51.100.255");
    const QString lost = QStringLiteral("203.0.113.50");
    const QByteArray none;
    const QByteArray find = Padded(FindRequest);
    const QByteArray found = QByteArray(FindReply).replace(' ', "");
    // A row describes one datagram, where it came from and where it was sent, then the reply, the
    // reply's target and the board's address afterwards. Rows that expect silence leave the reply
    // and its target empty.
    auto row = [&](const char* name, const QByteArray& datagram, const QString& requester,
                   const QString& destination, const QByteArray& reply, const QString& replyTo,
                   const QString& ipAfter, bool setupOpen = true) {
        QTest::newRow(name) << datagram << requester << destination << setupOpen << reply << replyTo
                            << ipAfter;
    };
    row("find, unicast", find, peer, me, found, peer, me);
    row("find, subnet broadcast", find, peer, subnet, found, peer, me);
    row("find, limited broadcast", find, peer, all, found, peer, me);
    row("find from another subnet", find, lost, all, found, all, me);
    row("find from a host part of another subnet", find, QStringLiteral("198.51.101.20"), all,
        found, all, me);
    row("find for another board", find, peer, QStringLiteral("198.51.100.8"), none, QString(), me);
    row("find, another subnet's broadcast", find, peer, QStringLiteral("203.0.113.255"), none,
        QString(), me);
    // A request has to be exactly 64 bytes; one byte less or more is ignored without an error
    // reply.
    row("find, 63 bytes", Padded(FindRequest, 63), peer, all, none, QString(), me);
    row("find, 65 bytes", Padded(FindRequest, 65), peer, all, none, QString(), me);
    row("find, header only", QByteArray::fromHex(FindRequest), peer, all, none, QString(), me);
    row("empty", QByteArray(), peer, all, none, QString(), me);
    row("find, other magic", Padded("4b5651450101 1234"), peer, all, none, QString(), me);
    row("find, version 2", Padded("4b5651440201 1234"), peer, all, none, QString(), me);
    row("type 3", Padded("4b5651440103 1234"), peer, all, none, QString(), me);
    // Replies share the magic and the version with requests. Ignoring them keeps boards on one
    // broadcast domain from answering each other without end; the padded row below shows that the
    // type alone is enough to reject one.
    row("a find reply", QByteArray::fromHex(found), peer, all, none, QString(), me);
    row("an assign reply", QByteArray::fromHex("4b5651440182 beef 021122334455 0000"), peer, all,
        none, QString(), me);
    row("find reply padded", Padded("4b5651440181 1234"), peer, all, none, QString(), me);
    // The reply repeats the id beef and the MAC and ends in a result: 00 for done, 01 for settings
    // not taken and 02 for a closed setup window, each followed by a zero byte.
    row("assign", Padded(AssignRequest), peer, all, QByteArray("4b5651440182beef0211223344550000"),
        peer, QStringLiteral("198.51.100.9"));
    row("assign, unicast", Padded(AssignRequest), peer, me,
        QByteArray("4b5651440182beef0211223344550000"), peer, QStringLiteral("198.51.100.9"));
    row("assign, another board's address", Padded(AssignRequest), peer,
        QStringLiteral("198.51.100.8"), none, QString(), me);
    // Recovery: the reply goes where the requester hears it from the
    // board's old subnet.
    row("assign from another subnet",
        Padded("4b5651440102 beef 021122334455 cb007105 ffffff00 00000000 a5a5"), lost, all,
        QByteArray("4b5651440182beef0211223344550000"), all, QStringLiteral("203.0.113.5"));
    row("assign, window closed", Padded(AssignRequest), peer, all,
        QByteArray("4b5651440182beef0211223344550200"), peer, me, false);
    // These settings would be refused with 01 too, but the closed window is looked at first, so
    // the answer is 02.
    row("assign, window closed, bad settings",
        Padded("4b5651440102 beef 021122334455 c6336400 ffffff00 00000000 a5a5"), peer, all,
        QByteArray("4b5651440182beef0211223344550200"), peer, me, false);
    row("assign, network address",
        Padded("4b5651440102 beef 021122334455 c6336400 ffffff00 00000000 a5a5"), peer, all,
        QByteArray("4b5651440182beef0211223344550100"), peer, me);
    row("assign, broadcast address",
        Padded("4b5651440102 beef 021122334455 c63364ff ffffff00 00000000 a5a5"), peer, all,
        QByteArray("4b5651440182beef0211223344550100"), peer, me);
    row("assign, mask with a hole",
        Padded("4b5651440102 beef 021122334455 c6336409 ff00ff00 00000000 a5a5"), peer, all,
        QByteArray("4b5651440182beef0211223344550100"), peer, me);
    row("assign, gateway elsewhere",
        Padded("4b5651440102 beef 021122334455 c6336409 ffffff00 cb007101 a5a5"), peer, all,
        QByteArray("4b5651440182beef0211223344550100"), peer, me);
    row("assign, multicast",
        Padded("4b5651440102 beef 021122334455 e0000001 ff000000 00000000 a5a5"), peer, all,
        QByteArray("4b5651440182beef0211223344550100"), peer, me);
    // An assignment may be broadcast, so boards with a different MAC hear it too. They have to
    // stay silent, or the requester would collect refusals from boards it did not mean.
    row("assign, another MAC",
        Padded("4b5651440102 beef 021122334456 c6336409 ffffff00 c6336401 a5a5"), peer, all, none,
        QString(), me);
    // A wrong key gets silence here, whereas the same mistake over Modbus is answered with error
    // 03.
    row("assign, without key",
        Padded("4b5651440102 beef 021122334455 c6336409 ffffff00 c6336401 a5a4"), peer, all, none,
        QString(), me);
    row("assign, 63 bytes", Padded(AssignRequest, 63), peer, all, none, QString(), me);
    row("assign, version 0",
        Padded("4b5651440002 beef 021122334455 c6336409 ffffff00 c6336401 a5a5"), peer, all, none,
        QString(), me);
}

void tst_BoardEmulator::discovery()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, requester);
    QFETCH(QString, destination);
    QFETCH(bool, setupOpen);
    QFETCH(QByteArray, reply);
    QFETCH(QString, replyTo);
    QFETCH(QString, ipAfter);
    BoardState board = DiscoveryBoard();
    board.setupOpen = setupOpen;
    // Remembers which requests were answered. A new one for each row keeps the id 1234, which many
    // rows share, from being taken for a repeat.
    DiscoveryMemory memory;
    const DatagramAddresses addresses{Ipv4(requester.toLatin1().constData()), 40000,
                                      Ipv4(destination.toLatin1().constData())};
    DiscoveryResult result =
        HandleDatagram(board, memory, reinterpret_cast<const uint8_t*>(datagram.constData()),
                       size_t(datagram.size()), addresses, 0);
    QCOMPARE(Bytes(result.reply).toHex(), reply);
    // No reply may be longer than its request, so the port cannot be used to multiply traffic.
    // With requests of 64 bytes the longest reply here, 38 bytes, fits.
    QVERIFY(result.reply.size() <= size_t(datagram.size()));
    if (!reply.isEmpty()) {
        QCOMPARE(DottedIPv4(result.replyIp), replyTo);
        QCOMPARE(int(result.replyPort), 40000);
    }
    QCOMPARE(DottedIPv4(board.network.ip), ipAfter);
    QCOMPARE(result.networkChanged, ipAfter != QLatin1String("198.51.100.7"));
    if (result.networkChanged) {
        QCOMPARE(DottedIPv4(board.network.mask), QStringLiteral("255.255.255.0"));
        // Two kinds of assignment in the table succeed: the recovery row sends no gateway, and the
        // others send 198.51.100.1.
        QCOMPARE(DottedIPv4(board.network.gateway), ipAfter == QLatin1String("203.0.113.5")
                                                        ? QStringLiteral("0.0.0.0")
                                                        : QStringLiteral("198.51.100.1"));
    }
    QCOMPARE(int(board.outputs), 0x5A);
}

void tst_BoardEmulator::assignMovesOnlyWithEverythingRight()
{
    // A board that cannot store the settings refuses them.
    BoardState board = DiscoveryBoard();
    // Lets storing fail, as settingsNeedStorage() does for Modbus. The refusal is result 01, the
    // same one that invalid settings get.
    board.persistSettings = [](const NetworkSettings&, bool) { return false; };
    DiscoveryMemory memory;
    const QByteArray assign = Padded(AssignRequest);
    DiscoveryResult result = HandleDatagram(
        board, memory, reinterpret_cast<const uint8_t*>(assign.constData()), size_t(assign.size()),
        {Ipv4("198.51.100.20"), 40000, Ipv4("255.255.255.255")}, 0);
    QCOMPARE(Bytes(result.reply).toHex(), QByteArray("4b5651440182beef0211223344550100"));
    QVERIFY(!result.networkChanged);
    QCOMPARE(DottedIPv4(board.network.ip), QStringLiteral("198.51.100.7"));

    // Stored: the store sees the new settings before they take effect. A
    // new finder (the first one's request id was answered).
    QString stored;
    // Captures a local by reference, so the hook may be called only while this test function is
    // running.
    board.persistSettings = [&stored](const NetworkSettings& settings, bool) {
        stored = DottedIPv4(settings.ip);
        return true;
    };
    DiscoveryMemory fresh;
    result = HandleDatagram(board, fresh, reinterpret_cast<const uint8_t*>(assign.constData()),
                            size_t(assign.size()),
                            {Ipv4("198.51.100.20"), 40000, Ipv4("255.255.255.255")}, 0);
    QVERIFY(result.networkChanged);
    QCOMPARE(stored, QStringLiteral("198.51.100.9"));
}

void tst_BoardEmulator::severalBoardsOneDatagram()
{
    // One socket for several boards: each decides by where the datagram went.
    BoardState first = DiscoveryBoard();
    BoardState second = DiscoveryBoard();
    second.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x56};
    second.network.ip = Ipv4("198.51.100.8");
    DiscoveryMemory firstMemory, secondMemory;
    const QByteArray find = Padded(FindRequest);
    // Every find carries the same id, and each board's memory would treat a second one from the
    // same address and port as a repeat. Counting the port up makes each destination a question
    // from a new finder.
    quint16 port = 40000; // a finder per destination: each asks once
    auto answers = [&](const char* destination) {
        int count = 0;
        ++port;
        // Both boards are given the same datagram, each with its own memory. A shared memory would
        // let the first board's answer silence the second.
        for (auto [board, memory] : {std::pair<BoardState*, DiscoveryMemory*>{&first, &firstMemory},
                                     {&second, &secondMemory}})
            count += HandleDatagram(
                         *board, *memory, reinterpret_cast<const uint8_t*>(find.constData()),
                         size_t(find.size()), {Ipv4("198.51.100.20"), port, Ipv4(destination)}, 0)
                             .reply.empty()
                         ? 0
                         : 1;
        return count;
    };
    // A board's own address brings one answer, an address nobody has brings none, and both kinds
    // of broadcast bring one from each board.
    QCOMPARE(answers("198.51.100.7"), 1);
    QCOMPARE(answers("198.51.100.8"), 1);
    QCOMPARE(answers("198.51.100.9"), 0);
    QCOMPARE(answers("198.51.100.255"), 2);
    QCOMPARE(answers("255.255.255.255"), 2);
}

void tst_BoardEmulator::discoveryProcess()
{
    QVERIFY2(emulator.Start({"--discovery", "127.0.0.1:0"}), qPrintable(emulator.Failure()));
    const quint16 port = DiscoveryPort(emulator);
    QVERIFY(port != 0);
    // The first line printed is the MAC. Dropping "mac " and the colons leaves 12 hex digits to
    // put into the expected reply; the size check catches any change in the order of the lines.
    const QByteArray mac = emulator.Lines().value(0).mid(4).remove(QLatin1Char(':')).toLatin1();
    QCOMPARE(mac.size(), 12);
    DatagramClient client;
    QVERIFY(client.bound);
    // Junk first: silence for it, and the find after it is still answered.
    for (const QByteArray& junk :
         {Padded("4b5651440181 0001"), Padded(FindRequest, 63), QByteArray(64, '\xff'),
          QByteArray("KVQD"),
          Padded("4b5651440102 0002 000000000000 7f000009 ff000000 00000000 a5a5")})
        QVERIFY(client.Send(junk, "127.0.0.1", port));
    QVERIFY(client.Send(Padded(FindRequest), "127.0.0.1", port));
    QString from;
    // This has to be the answer to the find. Had any of the junk been answered, that reply would
    // be first in the queue and the id 1234 below would not match.
    const QByteArray reply = client.Receive(&from);
    QCOMPARE(from, QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(reply.size(), 38);
    // The last four of the 38 bytes are the uptime of a running program, which cannot be known
    // beforehand, so the first 34 are compared.
    QCOMPARE(reply.left(34).toHex(), QByteArray("4b56514401811234") + mac +
                                         QByteArray("7f000001ff000000000000007720000200"
                                                    "02ff00"));
    QVERIFY(client.Receive(nullptr, 200).isEmpty());
    QVERIFY(emulator.IsRunning());
}

void tst_BoardEmulator::assignProcess_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("status");
    QTest::newRow("window open") << QStringLiteral("600") << 0;
    QTest::newRow("window closed") << QStringLiteral("0") << 2;
}

void tst_BoardEmulator::assignProcess()
{
    QFETCH(QString, window);
    QFETCH(int, status);
    // The MAC is fixed on the command line because an assignment has to name the board it is meant
    // for.
    QVERIFY2(emulator.Start({"--discovery", "127.0.0.1:0", "--mac", "02:0a:0b:0c:0d:0e",
                             "--setup-window", window}),
             qPrintable(emulator.Failure()));
    const quint16 port = DiscoveryPort(emulator);
    QVERIFY(port != 0);
    DatagramClient client;
    QVERIFY(client.Send(Padded("4b5651440102 0042 020a0b0c0d0e 7f000008 ff000000 00000000 a5a5"),
                        "127.0.0.1", port));
    // The literal ends in half a byte that the status digit completes: 0 gives 00 and 2 gives 02,
    // each followed by the closing 00.
    QCOMPARE(client.Receive().toHex(),
             QByteArray("4b56514401820042020a0b0c0d0e0") + QByteArray::number(status) + "00");
    if (status == 0) {
        QVERIFY(emulator.WaitForLine(QStringLiteral("network 127.0.0.8 mask 255.0.0.0 gateway "
                                                    "0.0.0.0")));
        QVERIFY(emulator.WaitForLine(QStringLiteral("listening on 127.0.0.8:")));
        TBoardSnapshot board;
        QString why;
        QVERIFY2(ReadBoard(emulator.Host(), emulator.Port(), &board, &why), qPrintable(why));
        QCOMPARE(DottedIPv4(board.ip), QStringLiteral("127.0.0.8"));
    } else {
        // Still where it was, and it says nothing about a move.
        QVERIFY(client.Send(Padded(FindRequest), "127.0.0.1", port));
        // The answered find shows that the emulator went on working after the refusal, before the
        // checks below look for signs of a move that must not be there.
        QVERIFY(!client.Receive().isEmpty());
        QCOMPARE(emulator.FindLine(QStringLiteral("network ")), -1);
        QCOMPARE(emulator.Host(), QStringLiteral("127.0.0.1"));
    }
}

void tst_BoardEmulator::maskAndGateway()
{
    QVERIFY2(emulator.Start(
                 {"--listen", "127.0.0.1:0", "--mask", "255.255.0.0", "--gateway", "127.0.0.254"}),
             qPrintable(emulator.Failure()));
    TBoardSnapshot board;
    QString why;
    QVERIFY2(ReadBoard(emulator.Host(), emulator.Port(), &board, &why), qPrintable(why));
    QCOMPARE(DottedIPv4(board.ip), QStringLiteral("127.0.0.1"));
    QCOMPARE(DottedIPv4(board.mask), QStringLiteral("255.255.0.0"));
    QCOMPARE(DottedIPv4(board.gateway), QStringLiteral("127.0.0.254"));
}

void tst_BoardEmulator::severalBoards()
{
    QVERIFY2(emulator.Start({"--boards", "3", "--discovery", "127.0.0.1:0"}),
             qPrintable(emulator.Failure()));
    // Printed after all boards have started to listen, so the list of "listening" lines taken
    // below is complete.
    QVERIFY(emulator.WaitForLine(QStringLiteral("discovery on ")));
    const quint16 port = emulator.Port();
    const QStringList listening = emulator.Lines().filter(QStringLiteral("listening on "));
    QCOMPARE(listening, (QStringList{QStringLiteral("listening on 127.0.0.1:%1").arg(port),
                                     QStringLiteral("listening on 127.0.0.2:%1").arg(port),
                                     QStringLiteral("listening on 127.0.0.3:%1").arg(port)}));
    // A derived MAC has the low byte of the port as its second byte and the board's address as its
    // last four. Port 40123 is 0x9CBB, which gives 02:bb:7f:00:00:01 for board 0.
    const QString low = QStringLiteral("%1").arg(port & 0xFF, 2, 16, QLatin1Char('0'));
    QCOMPARE(emulator.Lines().filter(QStringLiteral("mac ")),
             (QStringList{QStringLiteral("mac 02:%1:7f:00:00:01 (board 0)").arg(low),
                          QStringLiteral("mac 02:%1:7f:00:00:02 (board 1)").arg(low),
                          QStringLiteral("mac 02:%1:7f:00:00:03 (board 2)").arg(low)}));

    // Each board has its own outputs and settings.
    RawClient second("127.0.0.2", port);
    QVERIFY(second.Send(QByteArray::fromHex("000100000008010f0000000801 7e")));
    QCOMPARE(second.Receive(12).toHex(), QByteArray("000100000006010f00000008"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("outputs 0x7E (board 1)")));
    // Board 1 must show 0x7E and its neighbours 0xFF, which would fail if the boards shared one
    // state.
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        TBoardSnapshot board;
        QString why;
        QVERIFY2(ReadBoard(QString::fromLatin1(host), port, &board, &why), qPrintable(why));
        QCOMPARE(int(board.outputs), host == QByteArray("127.0.0.2") ? 0x7E : 0xFF);
        QCOMPARE(DottedIPv4(board.ip), QString::fromLatin1(host));
    }
    RawClient third("127.0.0.3", port);
    QVERIFY(third.Send(
        QByteArray::fromHex("000100000015011001000007 0e 7f00 000a ff00 0000 0000 0000 a5a5")));
    QCOMPARE(third.Receive(12).toHex(), QByteArray("000100000006011001000007"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("listening on 127.0.0.10:")));
    QVERIFY(emulator.FindLine(QStringLiteral("network 127.0.0.10 mask 255.0.0.0 gateway 0.0.0.0 "
                                             "(board 2)")) >= 0);
    // The others stay where they were.
    RawClient first("127.0.0.1", port);
    QVERIFY(first.Send(IdentityRequest));
    QCOMPARE(first.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    // Only the board at the address a find went to answers it.
    DatagramClient finder;
    QVERIFY(finder.Send(Padded(FindRequest), "127.0.0.1", DiscoveryPort(emulator)));
    const QByteArray reply = finder.Receive();
    QCOMPARE(reply.mid(14, 4).toHex(), QByteArray("7f000001"));
    QVERIFY(finder.Receive(nullptr, 200).isEmpty());
}

void tst_BoardEmulator::severalBoardsDiscovery()
{
    // Needs a discovery socket on 0.0.0.0, so only where loopback is all
    // there is (scripts/test.sh runs the tests so as root).
    if (!OnlyLoopback())
        QSKIP("needs a network namespace with loopback only");
    QVERIFY2(emulator.Start({"--boards", "4", "--discovery", "0.0.0.0:0"}),
             qPrintable(emulator.Failure()));
    const quint16 port = DiscoveryPort(emulator);
    QVERIFY(port != 0);
    DatagramClient finder;
    for (const char* host : {"127.0.0.3", "127.0.0.1", "127.0.0.4"}) {
        QVERIFY(finder.Send(Padded(FindRequest), host, port));
        QString from;
        const QByteArray reply = finder.Receive(&from);
        // From the board's own address, with its own settings.
        QCOMPARE(from, QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(port));
        QCOMPARE(DottedIPv4(qFromBigEndian<quint32>(reply.constData() + 14)),
                 QString::fromLatin1(host));
    }
    QVERIFY(finder.Receive(nullptr, 200).isEmpty());
}

void tst_BoardEmulator::severalBoardsWatchdog()
{
    // Each board has its own watchdog, timed by its own requests.
    QVERIFY2(emulator.Start({"--boards", "2", "--discovery", "127.0.0.1:0"}),
             qPrintable(emulator.Failure()));
    // Start returns at the first board's line; the last line says all listen.
    QVERIFY(emulator.WaitForLine(QStringLiteral("discovery on ")));
    const quint16 port = emulator.Port();
    RawClient second("127.0.0.2", port);
    // Board 1 gets a time-out of 2 units, 200 ms, and the safe byte 0x00. No further request
    // follows, so it has to trip.
    QVERIFY(second.Send(QByteArray::fromHex("00010000000b011001100002 04 0002 0000")));
    QCOMPARE(second.Receive(12).toHex(), QByteArray("000100000006011001100002"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("watchdog tripped: outputs 0x00 (board 1)")));
    // One line for board 0 means its watchdog did not trip and its outputs were not reported as
    // changed.
    QCOMPARE(emulator.Lines().filter(QStringLiteral("(board 0)")).size(), 1); // its mac line
    TBoardSnapshot board;
    QString why;
    QVERIFY2(ReadBoard(QStringLiteral("127.0.0.1"), port, &board, &why), qPrintable(why));
    QCOMPARE(int(board.outputs), 0xFF);
    RawClient first("127.0.0.1", port);
    // The registers of board 0 still hold their initial 0000 and 00ff: the write to board 1 did
    // not reach it.
    QVERIFY(first.Send(QByteArray::fromHex("000200000006010301100002")));
    QCOMPARE(first.Receive(13).toHex(), QByteArray("00020000000701030400000 0ff").replace(' ', ""));
}

void tst_BoardEmulator::survivesJunk_data()
{
    QTest::addColumn<QByteArray>("junk");
    QTest::addColumn<bool>("hangsUp"); // the emulator drops the connection at once
    QTest::newRow("HTTP request") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << true;
    // The protocol number is zero as it should be, but so is the length, which is too small for
    // any request. The emulator therefore hangs up without waiting for more.
    QTest::newRow("zeros") << QByteArray(300, '\0') << true;
    QTest::newRow("half header") << QByteArray::fromHex("0001000000") << false;
    QTest::newRow("half request") << IdentityRequest.left(9) << false;
    // The length 0x00fe is 254, one unit byte and 253 more, for a frame of 7 + 253 = 260 bytes,
    // the most Modbus TCP allows. The framing is correct, so its senseless contents are no reason
    // to hang up.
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
            // Waits for the end of the connection and not for data; `peerClosed` stays false if
            // the time simply runs out.
            client.Receive(1);
            QVERIFY(client.peerClosed);
        }
        // Leaving with a request half sent.
    }
    // A second client connects after the first has left, possibly with half a request still in the
    // emulator's buffer. It must get its answer untouched by those bytes.
    RawClient other(emulator.Host(), emulator.Port());
    QVERIFY(other.Send(IdentityRequest));
    QCOMPARE(other.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    QVERIFY(emulator.IsRunning());
}

void tst_BoardEmulator::splitAndPipelinedRequests()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    RawClient client(emulator.Host(), emulator.Port());
    // Five bytes end in the middle of the length field, so the emulator cannot even know yet how
    // long the request will be.
    QVERIFY(client.Send(IdentityRequest.left(5)));
    QVERIFY(client.Receive(1, 100).isEmpty()); // nothing until the request is whole
    QVERIFY(client.Send(IdentityRequest.mid(5)));
    QCOMPARE(client.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    // The three requests arrive together and need three separate replies in order, 3 * 13 = 39
    // bytes, with no further input to trigger the second and third.
    QVERIFY(client.Send(IdentityRequest + IdentityRequest + IdentityRequest));
    QCOMPARE(client.Receive(3 * IdentityReply.size()).toHex(),
             (IdentityReply + IdentityReply + IdentityReply).toHex());
}

void tst_BoardEmulator::burstOfClients()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    // Held by pointer because a RawClient closes its descriptor when destroyed. Stored by value,
    // clients would be copied when the vector grows, and destroying the old ones would close
    // sockets still in use.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 150; ++i) {
        clients.push_back(std::make_unique<RawClient>(emulator.Host(), emulator.Port()));
        QVERIFY(clients.back()->connected);
    }
    // Sending starts once all 150 connections are open, and reading once every request is out, so
    // the emulator has to hold them all at the same time.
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
    // Files edited on another system may end their lines in CR LF; the CR must not become part of
    // a value.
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
    // Cut off in the middle of the mask, as after a lost write. The address in the first line is
    // intact but must not be used alone.
    QTest::newRow("half written") << QByteArray("ip=127.0.0.3\nmask=255.2") << none << local
                                  << true;
    QTest::newRow("refused settings")
        << QByteArray("ip=127.0.0.0\nmask=255.0.0.0\ngateway=0.0.0.0\n") << none << local << true;
    QTest::newRow("key twice") << QByteArray("ip=127.0.0.3\nip=127.0.0.4\nmask=255.0.0.0\n"
                                             "gateway=0.0.0.0\n")
                               << none << local << true;
    QTest::newRow("corrupt, started over on --listen")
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
    // A null array means there is no file at all, which is a normal first start. That is different
    // from a file that exists without usable contents, which the emulator complains about.
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QStringList arguments{"--state", path};
    if (!listen.isEmpty())
        arguments << "--listen" << listen + QStringLiteral(":0");
    if (complains) {
        // Corrupt memory leaves no unsafe default: the board does not start
        // until told to start over.
        QProcess refused;
        // A run of its own, because here the expected outcome is an exit. Port 0 is added where
        // the row gives no address, so that the run cannot fail over a port in use instead of the
        // file.
        refused.start(emulator.ProgramPath(),
                      arguments.contains("--listen")
                          ? arguments
                          : arguments + QStringList{"--listen", "127.0.0.1:0"});
        QVERIFY(refused.waitForFinished(10000));
        QCOMPARE(refused.exitCode(), 2);
        const QString errors = QString::fromLocal8Bit(refused.readAllStandardError());
        QVERIFY2(errors.startsWith(QStringLiteral("board-emulator: state file ") + path +
                                   QStringLiteral(" cannot be used (")),
                 qPrintable(errors));
        // The second start gets the same arguments and the same damaged file, so this option is
        // what makes the difference.
        arguments << "--reset-state";
    }
    if (host.isEmpty()) {
        QVERIFY(!emulator.Start(arguments));
        QVERIFY(emulator.FindLine(QStringLiteral("not listening: this host has no address "
                                                 "192.0.2.10")) >= 0);
        QVERIFY(emulator.IsRunning());
        return;
    }
    QVERIFY2(emulator.Start(arguments), qPrintable(emulator.Failure()));
    QCOMPARE(emulator.Host(), host);
    // The notice has to appear exactly when the file was unusable; a good or missing file must not
    // be reported as started over.
    QCOMPARE(emulator.FindLine(QStringLiteral("state file ") + path +
                               QStringLiteral(": starting over (--reset-state)")) >= 0,
             complains);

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
    // Wait for the move before opening the file, so that the comparison below does not meet a
    // change still in progress.
    QVERIFY(emulator.WaitForLine(QStringLiteral("listening on 127.0.0.5:")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The MAC the board announced is kept with the settings.
    const QString macLine = emulator.Lines().value(emulator.FindLine(QStringLiteral("mac ")));
    QVERIFY(macLine.startsWith(QLatin1String("mac 02:")));
    // The whole file is compared, so comments from the old one must be gone and the order of the
    // keys is fixed. The lock is written out even while it is off.
    QCOMPARE(file.readAll(), QByteArray("# board-emulator network settings\nip=127.0.0.5\n"
                                        "mask=255.0.0.0\ngateway=0.0.0.0\nmac=") +
                                 macLine.mid(4).toLatin1() + "\nlock=off\n");
    // One entry named "state" is allowed; a temporary file left beside it would show up in this
    // list.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"state"});
}

// A state file that cannot be used ends the start with status 2 and says
// which file and what is wrong; the lock it held is never dropped silently.
void tst_BoardEmulator::unusableStateFileStopsTheStart_data()
{
    QTest::addColumn<QByteArray>("content"); // null: the path is a folder
    QTest::addColumn<QString>("problem");
    const QByteArray settings("ip=127.0.0.3\nmask=255.0.0.0\ngateway=0.0.0.0\n");
    // The settings before it are valid, so the unknown word for the lock is the one problem.
    // Taking it as "off" would unlock a board that someone meant to lock.
    QTest::newRow("lock word unknown") << settings + "lock=1\n"
                                       << "lock is neither on nor off";
    // The file breaks off within the word "lock". What is left does not say whether the board was
    // locked, so starting on it could lose the lock without notice.
    QTest::newRow("locked board, cut short")
        << QByteArray("ip=127.0.0.3\nmask=255.0.0.0\nloc") << "";
    QTest::newRow("a folder, not a file") << QByteArray() << "";
}

void tst_BoardEmulator::unusableStateFileStopsTheStart()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("state"));
    // A folder in place of the file makes opening it for reading useless even for root, which
    // removed permissions would not achieve.
    if (content.isNull()) {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("state")));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QProcess process;
    // The lock is also asked for on the command line. That does not make up for a bad file: the
    // start still has to be refused.
    process.start(emulator.ProgramPath(),
                  {"--listen", "127.0.0.1:0", "--state", path, "--lock", "on"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    // Nothing on standard output, not even the MAC line, shows that the file is checked before the
    // board announces itself.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    const QString start =
        QStringLiteral("board-emulator: state file ") + path + QStringLiteral(" cannot be used (");
    QVERIFY2(errors.startsWith(start), qPrintable(errors));
    QVERIFY2(errors.contains(problem), qPrintable(errors));
    QVERIFY2(errors.endsWith(QStringLiteral("): not starting; --reset-state starts over from the "
                                            "command line's settings\n")),
             qPrintable(errors));
}

// Installed, the emulator is kvq-emulator: its usage and messages say so.
void tst_BoardEmulator::messagesNameTheProgramAsStarted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine"); // of standard output (0) or error (2)
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << "usage: kvq-emulator [--listen HOST:PORT] [--state FILE] [options] "
                               "[fault switches]";
    QTest::newRow("unknown argument")
        << QStringList{"--lisen", "127.0.0.1:0"} << 2 << "kvq-emulator: unknown argument --lisen";
    QTest::newRow("--reset-state without --state")
        << QStringList{"--reset-state"} << 2
        << "kvq-emulator: --reset-state starts a --state FILE over: give --state FILE";
}

void tst_BoardEmulator::messagesNameTheProgramAsStarted()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString named = folder.filePath(QStringLiteral("kvq-emulator"));
    // A symbolic link lets the same program start under its installed name without a copy, and the
    // messages must use the name it was started by.
    QVERIFY(QFile::link(emulator.ProgramPath(), named));
    QProcess process;
    process.start(named, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), exitCode);
    // Help that was asked for goes to standard output with status 0, while complaints go to
    // standard error with status 2.
    const QString text = QString::fromLocal8Bit(exitCode == 0 ? process.readAllStandardOutput()
                                                              : process.readAllStandardError());
    QCOMPARE(text.section(QLatin1Char('\n'), 0, 0), firstLine);
    if (exitCode != 0)
        QVERIFY2(text.contains(QStringLiteral("\nusage: kvq-emulator ")), qPrintable(text));
}

void tst_BoardEmulator::macInStateFile_data()
{
    QTest::addColumn<QByteArray>("macLine");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mac"); // empty: the file is corrupt
    // Capital digits are accepted in the file and printed in lower case.
    QTest::newRow("stored") << QByteArray("mac=02:AA:bb:cc:dd:ee\n") << QStringList()
                            << QStringLiteral("02:aa:bb:cc:dd:ee");
    QTest::newRow("stored, CRLF") << QByteArray("mac=02:aa:bb:cc:dd:ee\r\n") << QStringList()
                                  << QStringLiteral("02:aa:bb:cc:dd:ee");
    // The MAC from the command line replaces the stored one for this run, and the end of the test
    // shows that it also reaches the file with the next change.
    QTest::newRow("--mac wins") << QByteArray("mac=02:aa:bb:cc:dd:ee\n")
                                << QStringList{"--mac", "06:01:02:03:04:05"}
                                << QStringLiteral("06:01:02:03:04:05");
    QTest::newRow("short") << QByteArray("mac=02:aa:bb:cc:dd\n") << QStringList() << QString();
    // The same key twice makes the file unusable even though both lines agree.
    QTest::newRow("twice") << QByteArray("mac=02:aa:bb:cc:dd:ee\nmac=02:aa:bb:cc:dd:ee\n")
                           << QStringList() << QString();
}

void tst_BoardEmulator::macInStateFile()
{
    QFETCH(QByteArray, macLine);
    QFETCH(QStringList, arguments);
    QFETCH(QString, mac);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("state"));
    {
        // The block closes the file, which writes out its buffered contents before the emulator is
        // started and reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ip=127.0.0.3\nmask=255.0.0.0\ngateway=0.0.0.0\n" + macLine);
    }
    if (mac.isEmpty()) {
        QProcess refused;
        refused.start(emulator.ProgramPath(),
                      QStringList{"--listen", "127.0.0.1:0", "--state", path} + arguments);
        QVERIFY(refused.waitForFinished(10000));
        QCOMPARE(refused.exitCode(), 2);
        const QString errors = QString::fromLocal8Bit(refused.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("state file ") + path +
                                 QStringLiteral(" cannot be used (")),
                 qPrintable(errors));
        return;
    }
    QVERIFY2(emulator.Start(QStringList{"--state", path} + arguments),
             qPrintable(emulator.Failure()));
    QCOMPARE(emulator.Host(), QStringLiteral("127.0.0.3"));
    QCOMPARE(emulator.Lines().value(0), QStringLiteral("mac ") + mac);
    RawClient client(emulator.Host(), emulator.Port());
    // Registers 2 to 4 hold the MAC, so the reply is 9 bytes up to the byte count plus 6 of data,
    // 15 in all. The printed and the served MAC have to be the same.
    QVERIFY(client.Send(QByteArray::fromHex("000100000006010400020003")));
    // remove() changes `mac` itself, so after this line it has no colons. The file check at the
    // end therefore takes its text from the arguments.
    QCOMPARE(client.Receive(15).toHex(),
             QByteArray("00010000000901040 6").replace(' ', "") + mac.remove(':').toLatin1());
    QVERIFY(client.Send(
        QByteArray::fromHex("000200000015011001000007 0e 7f00 0009 ff00 0000 0000 0000 a5a5")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000200000006011001000007"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("listening on 127.0.0.9:")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Element 1 is the value after --mac; rows without that option fall back to the stored
    // address. Either way the MAC survives a change of the network settings.
    QVERIFY(file.readAll().endsWith(
        "\nmac=" + arguments.value(1, QStringLiteral("02:aa:bb:cc:dd:ee")).toLatin1() +
        "\nlock=off\n"));
}

void tst_BoardEmulator::watchdogProcess()
{
    // Safe byte 0x81 and 200 ms: the board trips once no request comes.
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    RawClient client(emulator.Host(), emulator.Port());
    QVERIFY(client.Send(QByteArray::fromHex("00010000000b011001100002 04 0002 0081")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000100000006011001100002"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("watchdog 200 ms, safe outputs 0x81")));
    QVERIFY(emulator.WaitForLine(QStringLiteral("watchdog tripped: outputs 0x81")));
    // Status: tripped, and the setup window of a fresh board is open.
    QVERIFY(client.Send(QByteArray::fromHex("000200000006010400050001")));
    // 0003 is two bits together: 0x0001 for tripped and 0x0002 for the open setup window.
    QCOMPARE(client.Receive(11).toHex(), QByteArray("0002000000050104020003"));
    QVERIFY(client.Send(QByteArray::fromHex("000300000006010100000008")));
    QCOMPARE(client.Receive(10).toHex(), QByteArray("00030000000401010181"));
    // The reads above were requests: it trips again after them. Then off,
    // and a write of the outputs clears the bit.
    const int from = emulator.Lines().size();
    // The search starts behind the lines seen so far. Without that, the line of the first trip
    // would match at once and nothing would be shown about a second one.
    QVERIFY(emulator.WaitForLine(QStringLiteral("watchdog tripped: outputs 0x81"), 3000, from));
    // Turned off first, so that the watchdog cannot trip once more between the checks that follow.
    // The status read next is still 0003: switching it off does not clear the bit.
    QVERIFY(client.Send(QByteArray::fromHex("000500000006010601100000")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000500000006010601100000"));
    QVERIFY(client.Send(QByteArray::fromHex("000600000006010400050001")));
    QCOMPARE(client.Receive(11).toHex(), QByteArray("0006000000050104020003"));
    QVERIFY(client.Send(QByteArray::fromHex("000400000008010f0000000801 7e")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000400000006010f00000008"));
    QVERIFY(client.Send(QByteArray::fromHex("000600000006010400050001")));
    // After the write of the outputs the tripped bit is gone and the window bit remains, 0003 to
    // 0002.
    QCOMPARE(client.Receive(11).toHex(), QByteArray("0006000000050104020002"));
}

void tst_BoardEmulator::rebindFails()
{
    // Someone else holds the new address and port: the client already got
    // its yes, so the emulator must say why it is gone.
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    // Takes the same port on 127.0.0.7. This works beside the running emulator because that one
    // holds the port on its own address alone.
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
    // The result is kept and checked later, because a failing QVERIFY returns at once and would
    // leave `holder` open.
    const bool said = emulator.WaitForLine(
        QStringLiteral("not listening: cannot listen on 127.0.0.7:%1: Address already in use")
            .arg(emulator.Port()));
    close(holder);
    QVERIFY2(said, qPrintable(emulator.Lines().join(QLatin1Char('|'))));
    // The two checks belong together: the board cannot be reached any more, but the process has
    // not ended.
    QVERIFY(!emulator.IsListening());
    QVERIFY(emulator.IsRunning());
}

void tst_BoardEmulator::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Ports are plain decimal digits. A leading zero, 0x, a sign or a trailing blank is refused,
    // where a lenient number parser would accept some of them and listen on a port nobody meant.
    QTest::newRow("octal-looking port") << QStringList{"--listen", "127.0.0.1:024502"};
    QTest::newRow("hex port") << QStringList{"--listen", "127.0.0.1:0x5FB4"};
    QTest::newRow("signed port") << QStringList{"--listen", "127.0.0.1:+1502"};
    QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:65536"};
    QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1:"};
    QTest::newRow("port and space") << QStringList{"--listen", "127.0.0.1:1502 "};
    QTest::newRow("host name") << QStringList{"--listen", "localhost:1502"};
    // Requests are counted from 1, so a delay for request 0 could never take effect and is
    // refused.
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
    QTest::newRow("MAC, trailing") << QStringList{"--mac", "02:00:00:00:00:01:"};
    // Zero and 1025 lie just outside the range accepted for the number of boards.
    QTest::newRow("no boards") << QStringList{"--boards", "0"};
    QTest::newRow("too many boards") << QStringList{"--boards", "1025"};
    QTest::newRow("boards in hex") << QStringList{"--boards", "0x10"};
    // A state file holds the settings of a single board, so it is refused together with several.
    QTest::newRow("state with boards") << QStringList{"--boards", "2", "--state", "/nonexistent/s"};
    QTest::newRow("mask with a hole") << QStringList{"--mask", "255.0.255.0"};
    QTest::newRow("mask, junk") << QStringList{"--mask", "255.255.0.0x"};
    QTest::newRow("gateway elsewhere") << QStringList{"--gateway", "203.0.113.1"};
    QTest::newRow("gateway is the board") << QStringList{"--gateway", "127.0.0.1"};
    QTest::newRow("discovery, octal port") << QStringList{"--discovery", "127.0.0.1:07720"};
    QTest::newRow("discovery, name") << QStringList{"--discovery", "localhost:7720"};
    QTest::newRow("setup window, negative") << QStringList{"--setup-window", "-1"};
    QTest::newRow("setup window, hex") << QStringList{"--setup-window", "0x10"};
    QTest::newRow("listen in 0.0.0.0/8") << QStringList{"--listen", "0.1.2.3:0"};
    QTest::newRow("discovery in 0.0.0.0/8") << QStringList{"--discovery", "0.0.0.5:7720"};
    QTest::newRow("gateway in 0.0.0.0/8") << QStringList{"--gateway", "0.0.0.1"};
    QTest::newRow("boards from 0.0.0.0") << QStringList{"--boards", "2", "--listen", "0.0.0.0:0"};
    QTest::newRow("lock, neither on nor off") << QStringList{"--lock", "1"};
}

void tst_BoardEmulator::badArguments()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    // A valid --listen comes first, so that rows about other options have one fault each. Rows
    // with a --listen of their own put it after this one.
    process.start(emulator.ProgramPath(), QStringList{"--listen", "127.0.0.1:0"} + arguments);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QByteArray errors = process.readAllStandardError();
    // The message has to name the option that stands first in the row, so a new row should begin
    // with the option at fault.
    QVERIFY2(errors.contains("bad value for " + arguments[0].toLatin1()) ||
                 errors.contains(arguments[0].toLatin1()),
             errors.constData());
    // The arguments have to be refused before a socket is opened, not after the board has already
    // announced itself.
    QVERIFY(!process.readAllStandardOutput().contains("listening"));
}

void tst_BoardEmulator::connectionLines()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    QString first, second;
    {
        // Both clients live in this block; leaving it closes them, and the emulator has to report
        // each by the address it opened with.
        RawClient a(emulator.Host(), emulator.Port());
        RawClient b(emulator.Host(), emulator.Port());
        QVERIFY(a.connected && b.connected);
        // Kept as text because the sockets are gone by the time the closing lines are awaited.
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
    // Two clients from the block and the one that sent junk make three. Equal numbers show that
    // each connection is reported once at either end.
    QCOMPARE(emulator.Lines().filter(QStringLiteral("connection opened")).size(), 3);
    QCOMPARE(emulator.Lines().filter(QStringLiteral("connection closed")).size(), 3);
}

void tst_BoardEmulator::connectionClosedOnMove()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    // Never sends anything. It shows that a move ends every open connection and not just the one
    // that asked for it.
    RawClient watcher(emulator.Host(), emulator.Port());
    RawClient client(emulator.Host(), emulator.Port());
    QVERIFY(client.Send(
        QByteArray::fromHex("000100000015011001000007 0e 7f00 0006 ff00 0000 0000 0000 a5a5")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000100000006011001000007"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("listening on 127.0.0.6:")));
    // Looked up without waiting: once the board listens on the new address, the lines about the
    // old connections have to be there already.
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
    // The first request overall, from `a`, is answered normally. The next one comes from `b`, so a
    // count kept per client would not delay it.
    QVERIFY(a.Send(IdentityRequest));
    QCOMPARE(a.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    QVERIFY(b.Send(IdentityRequest));
    // Silence for 200 of the 400 ms leaves a margin on both sides; the reply is then collected
    // with the ordinary time-out.
    QVERIFY(b.Receive(1, 200).isEmpty()); // not before its delay
    QCOMPARE(b.Receive(IdentityReply.size()).toHex(), IdentityReply.toHex());
    // The delay applies to one request, so the third one is answered and the connections stay
    // usable.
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
    // Two hex digits with a leading zero: a port with the low byte 5 gives 05 and not 5.
    const QString expected = mac.contains(QLatin1String("%1"))
                                 ? mac.arg(emulator.Port() & 0xFF, 2, 16, QLatin1Char('0'))
                                 : mac;
    QCOMPARE(emulator.Lines().value(0), expected);
    QVERIFY(emulator.Lines().value(1).startsWith(QLatin1String("listening on ")));
}

void tst_BoardEmulator::lockWrittenAndKept()
{
    // Turned on within the window, kept in the state file over a restart.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("state"));
    QVERIFY2(emulator.Start({"--state", path}), qPrintable(emulator.Failure()));
    {
        RawClient client(emulator.Host(), emulator.Port());
        // Writes 1 to register 0x0112 with function 06. The setup window of a newly started board
        // is open, so the lock may be changed.
        QVERIFY(client.Send(QByteArray::fromHex("000100000006010601120001")));
        QCOMPARE(client.Receive(12).toHex(), QByteArray("000100000006010601120001"));
    }
    QVERIFY(emulator.WaitForLine(QStringLiteral("settings lock on")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("\nlock=on\n"));
    // After the restart the lock can come from nowhere but the state file, since no --lock option
    // was given.
    QVERIFY2(emulator.Restart(), qPrintable(emulator.Failure()));
    QVERIFY(emulator.WaitForLine(QStringLiteral("settings lock on")));
    RawClient client(emulator.Host(), emulator.Port());
    QVERIFY(client.Send(QByteArray::fromHex("000200000006010400050001")));
    // 0x000a is 0x0008 for the lock being on plus 0x0002 for the open window.
    QCOMPARE(client.Receive(11).toHex(), QByteArray("000200000005010402000a"));
    // The window opens again with each start, so a board that was locked earlier can be unlocked
    // now. lockInForce() shows the same write refused once the window has closed.
    QVERIFY(client.Send(QByteArray::fromHex("000300000006010601120000")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000300000006010601120000"));
    QVERIFY(emulator.WaitForLine(QStringLiteral("settings lock off")));
}

void tst_BoardEmulator::lockInForce_data()
{
    QTest::addColumn<QByteArray>("stored"); // null: no state file
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("stored") << QByteArray(
                                   "ip=127.0.0.1\nmask=255.0.0.0\ngateway=0.0.0.0\nlock=on\n")
                            << QStringList();
    QTest::newRow("--lock on") << QByteArray() << QStringList{"--lock", "on"};
    // The file says off and the command line says on; the locked state has to win.
    QTest::newRow("--lock on wins over the file")
        << QByteArray("ip=127.0.0.1\nmask=255.0.0.0\ngateway=0.0.0.0\nlock=off\n")
        << QStringList{"--lock", "on"};
}

void tst_BoardEmulator::lockInForce()
{
    // The lock on and the window closed: settings over Modbus and UDP, and
    // the lock itself, are refused; the outputs still work.
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, arguments);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QStringList all = arguments;
    // A window of 0 closes at once, so the test need not wait for it. The MAC is fixed because the
    // assignment below has to name it.
    all << "--setup-window"
        << "0"
        << "--discovery"
        << "127.0.0.1:0"
        << "--mac"
        << "02:0a:0b:0c:0d:0e";
    if (!stored.isNull()) {
        const QString path = folder.filePath(QStringLiteral("state"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        // Closed by hand, since the file object lives on while the emulator starts and its
        // buffered contents must be on disk by then.
        file.close();
        all << "--state" << path;
    }
    QVERIFY2(emulator.Start(all), qPrintable(emulator.Failure()));
    const quint16 port = DiscoveryPort(emulator);
    QVERIFY(port != 0);
    QVERIFY(emulator.WaitForLine(QStringLiteral("setup window closed")));
    QVERIFY(emulator.FindLine(QStringLiteral("settings lock on")) >= 0);
    RawClient client(emulator.Host(), emulator.Port());
    QVERIFY(client.Send(QByteArray::fromHex("000100000006010400050001")));
    // 0x000c is 0x0008 for the lock being on and 0x0004, which was absent while the window was
    // still open: now the lock is really in force.
    QCOMPARE(client.Receive(11).toHex(), QByteArray("000100000005010402000c"));
    QVERIFY(client.Send(
        QByteArray::fromHex("000200000015011001000007 0e 7f00 0005 ff00 0000 0000 0000 a5a5")));
    // Error 01 is the answer to a locked board's settings, unlike 03 for settings that are wrong.
    // The request itself is valid, so the lock is what stops it.
    QCOMPARE(client.Receive(9).toHex(), QByteArray("000200000003019001"));
    QVERIFY(client.Send(QByteArray::fromHex("000300000006010601120000")));
    QCOMPARE(client.Receive(9).toHex(), QByteArray("000300000003018601"));
    // Locking protects the configuration, not the operation: outputs can still be written.
    QVERIFY(client.Send(QByteArray::fromHex("000400000008010f0000000801 7e")));
    QCOMPARE(client.Receive(12).toHex(), QByteArray("000400000006010f00000008"));
    DatagramClient finder;
    QVERIFY(finder.Send(Padded("4b5651440102 0042 020a0b0c0d0e 7f000008 ff000000 00000000 a5a5"),
                        "127.0.0.1", port));
    QCOMPARE(finder.Receive().toHex(), QByteArray("4b56514401820042020a0b0c0d0e0200"));
    QVERIFY(finder.Send(Padded(FindRequest), "127.0.0.1", port));
    // Bytes 30 and 31 of a find reply are the status, the same 000c that register 5 gave over
    // Modbus.
    QCOMPARE(finder.Receive().mid(30, 2).toHex(), QByteArray("000c"));
    // Checked at the end, after both refused changes, so that neither may have moved the board or
    // released the lock.
    QCOMPARE(emulator.FindLine(QStringLiteral("network ")), -1);
    QCOMPARE(emulator.FindLine(QStringLiteral("settings lock off")), -1);
}

void tst_BoardEmulator::findSpreadAndRepeat()
{
    // A find with a spread is answered once, whenever its delay ends; its
    // repeat with the same id is not answered again.
    QVERIFY2(emulator.Start({"--discovery", "127.0.0.1:0"}), qPrintable(emulator.Failure()));
    const quint16 port = DiscoveryPort(emulator);
    QVERIFY(port != 0);
    DatagramClient finder;
    // Bytes 8 and 9 carry the spread, 0x00fa or 250; plain finds leave them zero. The same
    // datagram is sent twice in a row, so the repeat may arrive while the first answer is still
    // waiting for its delay.
    QVERIFY(finder.Send(Padded("4b5651440101 0077 00fa"), "127.0.0.1", port));
    QVERIFY(finder.Send(Padded("4b5651440101 0077 00fa"), "127.0.0.1", port));
    const QByteArray reply = finder.Receive();
    QCOMPARE(reply.left(8).toHex(), QByteArray("4b56514401810077"));
    QVERIFY(finder.Receive(nullptr, 500).isEmpty());
    // A new id from the same finder is answered, so the silence before was for the repeated id and
    // not for the finder.
    QVERIFY(finder.Send(Padded("4b5651440101 0078 0000"), "127.0.0.1", port));
    QCOMPARE(finder.Receive().left(8).toHex(), QByteArray("4b56514401810078"));
}

void tst_BoardEmulator::lowPortsUnanswered()
{
    // A find from a port below 1024 gets no answer and costs no error line;
    // the next one from an ordinary port is answered.
    QVERIFY2(emulator.Start({"--discovery", "127.0.0.1:0"}), qPrintable(emulator.Failure()));
    const quint16 port = DiscoveryPort(emulator);
    QVERIFY(port != 0);
    const int low = socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(low >= 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_port = htons(1023);
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ports below 1024 normally need extra rights. Without them the test cannot be carried out, so
    // it is skipped and not failed.
    if (bind(low, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0) {
        close(low);
        QSKIP("needs root to send from port 1023");
    }
    const QByteArray find = Padded(FindRequest);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten finds give an answer or an error line ten chances to appear.
    for (int i = 0; i < 10; ++i)
        sendto(low, find.constData(), size_t(find.size()), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    pollfd p{low, POLLIN, 0};
    // Zero means that nothing arrived within 300 ms. The socket is closed before the check, as a
    // failing QCOMPARE returns at once.
    const int ready = poll(&p, 1, 300);
    close(low);
    QCOMPARE(ready, 0);
    DatagramClient finder;
    QVERIFY(finder.Send(Padded(FindRequest), "127.0.0.1", port));
    QCOMPARE(finder.Receive().left(8).toHex(), QByteArray("4b56514401811234"));
    // Checked after the answered find, so the emulator has worked through the ignored ones by then
    // and would have printed any complaint about them.
    QCOMPARE(emulator.ErrorOutput(), QString());
}

QTEST_GUILESS_MAIN(tst_BoardEmulator)
#include "tst_board_emulator.moc"
