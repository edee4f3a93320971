/*
 * Tests TBoardSession through the table of library functions it is constructed with. Most tests
 * pass fakes that share one global record, where calls and progress texts land in a single list,
 * so that comparing the list also proves their order. The two emulator tests pass the real
 * functions and judge by what the emulator prints and by a separate read-back of its outputs. The
 * global record has to be reset before each test, as the expected texts contain literal handles.
 */
#include "board_readback.h"
#include "board_session.h"
#include "emulator_process.h"
#include "loopback_port.h"

#include <QtTest>

#include <cerrno>

// The board session without a window: against a stand-in library that
// records every call, and against the real library and emulator.

namespace
{

// The stand-in library: answers as scripted, records the calls in order.
// It opens no socket, so its addresses are only texts.
struct TStandIn {
    // Holds the progress texts as well once recordProgress has been called, in the order in which
    // things happened.
    QStringList Calls;
    // The first connection gets 7 and the next 8, so a recorded call shows which connection it was
    // meant for. 0 is what a failed connect returns, so it cannot serve as a handle.
    std::uint32_t NextHandle = 7;
    std::uint32_t ConnectErrno = 0; // non-zero: Connect fails with it
    std::uint32_t ChangeResult = 0;
    std::uint32_t WriteResult = 0;
    std::uint8_t Written = 0;
};
TStandIn standIn;

// Follows the contract of the real call as the session sees it: 0 means failure with the reason in
// errno, and any other value is a handle.
std::uint32_t fakeConnect(const char* address, std::uint32_t reserved)
{
    standIn.Calls << QString("Connect %1 %2").arg(QString::fromLocal8Bit(address)).arg(reserved);
    if (standIn.ConnectErrno != 0) {
        // A value with the top bit set becomes a negative int here. The session has to turn it
        // back into the same unsigned number, which the "top bit set" row checks.
        errno = static_cast<int>(standIn.ConnectErrno);
        return 0;
    }
    errno = 0;
    // Post-increment: returns the current handle and leaves the next one for a reconnect.
    return standIn.NextHandle++;
}

std::uint32_t fakeDisconnect(std::uint32_t handle)
{
    // A clobbered errno after the call must not reach any text.
    errno = EIO;
    // Recorded even though the result is always 0, since what the tests check is when, and for
    // which handle, the session closes.
    standIn.Calls << QString("Disconnect %1").arg(handle);
    return 0;
}

std::uint32_t fakeChange(std::uint32_t handle, const char* ip, const char* mask,
                         const char* gateway)
{
    // The handle fills %1 first, then the three texts fill %2 to %4 in one pass. An empty gateway
    // leaves a trailing space, which the expected string in change() includes.
    standIn.Calls << QString("Change %1 %2 %3 %4").arg(handle).arg(ip, mask, gateway);
    return standIn.ChangeResult;
}

std::uint32_t fakeWrite(std::uint32_t handle, std::uint32_t* count, const std::uint8_t* data)
{
    // Reads the count through its pointer and only the first data byte. Writing 0x7E on handle 7
    // is recorded as "Write 7 1 126", with the byte in decimal.
    standIn.Calls << QString("Write %1 %2 %3").arg(handle).arg(*count).arg(*data);
    standIn.Written = *data;
    return standIn.WriteResult;
}

// The order of the entries matters: connect, disconnect, change, write. The emulator tests fill
// the same four places and pass null for the one they do not use.
const TNetEntries StandInEntries{&fakeConnect, &fakeDisconnect, &fakeChange, &fakeWrite};

// Records the progress texts among the calls, so their order shows.
void recordProgress(TBoardSession& session)
{
    // The lambda captures nothing and writes to the global record, so it does not depend on the
    // lifetime of the caller's variables.
    session.OnProgress = [](const QString& text) { standIn.Calls << "progress " + text; };
}

// Counts over all lines received so far, so a total never falls during a test. A test has to wait
// for the new total, not for one more line.
int linesStartingWith(const TEmulatorProcess& board, const QString& prefix)
{
    int n = 0;
    for (const QString& line : board.Lines())
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

// These end before the peer's address, which is therefore not compared.
const QString Opened = QStringLiteral("connection opened from ");
const QString Closed = QStringLiteral("connection closed from ");

} // namespace

class tst_BoardSession : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void setupConnect_data();
    void setupConnect();
    void setupReconnectClosesFirst();
    void change_data();
    void change();
    void outpadCommands_data();
    void outpadCommands();
    void writeNeedsConnection();
    void emulatorSetup();
    void emulatorOutpad();
};

void tst_BoardSession::init()
{
    // Runs before every test function and every data row. It brings the handle back to 7, clears
    // the scripted errors and empties the record.
    standIn = TStandIn();
}

void tst_BoardSession::setupConnect_data()
{
    QTest::addColumn<std::uint32_t>("error");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("connected") << 0u << "192.168.1.174"
                               << "Connected to 192.168.1.174. Change the device's IP address, "
                                  "subnet mask, and/or gateway IP address above, and click Change "
                                  "to change it on the device.";
    QTest::newRow("refused") << 111u << "192.168.1.174"
                             << "Error 111 connecting to 192.168.1.174.";
    // 0x80000001 is 2147483649 when unsigned and would print as a negative number if handled as an
    // int. The spaces around x have to survive both in the call and in the text, so the address
    // may not be trimmed.
    QTest::newRow("top bit set") << 0x80000001u << " x "
                                 << "Error 2147483649 connecting to  x .";
}

void tst_BoardSession::setupConnect()
{
    QFETCH(std::uint32_t, error);
    QFETCH(QString, address);
    QFETCH(QString, text);
    standIn.ConnectErrno = error;
    TBoardSession session(StandInEntries);
    recordProgress(session);
    const TSessionResult result = session.ConnectForSetup(address);
    QCOMPARE(result.Text, text);
    QCOMPARE(result.Code, error);
    // A failed connect must leave no handle behind, while a successful one keeps the first handle,
    // 7.
    QCOMPARE(session.DeviceHandle(), error ? 0u : 7u);
    QCOMPARE(standIn.Calls, (QStringList{"progress Connecting...", "Connect " + address + " 0"}));
}

void tst_BoardSession::setupReconnectClosesFirst()
{
    TBoardSession session(StandInEntries);
    recordProgress(session);
    QVERIFY(session.ConnectForSetup("127.0.0.11").Ok());
    QVERIFY(session.ConnectForSetup("127.0.0.12").Ok());
    // The second handle is 8, so "Disconnect 7" below can only mean the old connection.
    QCOMPARE(session.DeviceHandle(), 8u);
    // Closed silently, before the progress text of the new connection.
    QCOMPARE(standIn.Calls,
             (QStringList{"progress Connecting...", "Connect 127.0.0.11 0", "Disconnect 7",
                          "progress Connecting...", "Connect 127.0.0.12 0"}));
}

void tst_BoardSession::change_data()
{
    QTest::addColumn<std::uint32_t>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::uint32_t>("handleAfter");
    QTest::addColumn<QStringList>("callsAfterChange");
    // After a successful change the session drops its connection: handle 7 is closed and
    // DeviceHandle() becomes 0. After a refusal it keeps handle 7 and makes no further call.
    QTest::newRow("changed")
        << 0u << "Device's network settings changed. In a moment, you can connect to it there."
        << 0u << QStringList{"Disconnect 7"};
    QTest::newRow("refused") << 22u << "Error 22 changing the device's IP address." << 7u
                             << QStringList{};
    QTest::newRow("top bit set") << 0xFFFFFFFFu
                                 << "Error 4294967295 changing the device's IP address." << 7u
                                 << QStringList{};
}

void tst_BoardSession::change()
{
    QFETCH(std::uint32_t, result);
    QFETCH(QString, text);
    QFETCH(std::uint32_t, handleAfter);
    QFETCH(QStringList, callsAfterChange);
    standIn.ChangeResult = result;
    TBoardSession session(StandInEntries);
    QVERIFY(session.ConnectForSetup("127.0.0.11").Ok());
    // Attached after the connect, and the record is cleared next, so that the list compared below
    // starts with the change itself. The connect also shows that a session works with no
    // OnProgress set.
    recordProgress(session);
    standIn.Calls.clear();
    const TSessionResult r = session.ChangeNetworking("127.0.0.19", "255.0.0.0", "");
    QCOMPARE(r.Text, text);
    QCOMPARE(r.Code, result);
    QCOMPARE(session.DeviceHandle(), handleAfter);
    QCOMPARE(standIn.Calls,
             QStringList({"progress Changing settings...", "Change 7 127.0.0.19 255.0.0.0 "}) +
                 callsAfterChange);
}

void tst_BoardSession::outpadCommands_data()
{
    QTest::addColumn<std::uint32_t>("writeResult");
    QTest::addColumn<QString>("writeText");
    // The byte appears as two hex digits in the text, but as 126 in the recorded call.
    QTest::newRow("written") << 0u << "7E written to DO.";
    QTest::newRow("board refused") << 5u << "Error 5 writing to DO.";
    QTest::newRow("top bit set") << 0x80000000u << "Error 2147483648 writing to DO.";
}

void tst_BoardSession::outpadCommands()
{
    QFETCH(std::uint32_t, writeResult);
    QFETCH(QString, writeText);
    standIn.WriteResult = writeResult;
    TBoardSession session(StandInEntries);
    recordProgress(session);
    QCOMPARE(session.Connect("127.0.0.11").Text, QString("Connected."));
    const TSessionResult write = session.WriteOutputs(0x7E);
    QCOMPARE(write.Text, writeText);
    QCOMPARE(write.Code, writeResult);
    QCOMPARE(session.DeviceHandle(), 7u); // an error keeps the connection
    QCOMPARE(session.Disconnect().Text, QString("Disconnected."));
    QCOMPARE(session.DeviceHandle(), 0u);
    // The list is the same for all rows: a failed write neither closes the connection nor is tried
    // again.
    QCOMPARE(standIn.Calls,
             (QStringList{"progress Connecting...", "Connect 127.0.0.11 0", "progress Writing...",
                          "Write 7 1 126", "progress Disconnecting...", "Disconnect 7"}));
}

void tst_BoardSession::writeNeedsConnection()
{
    TBoardSession session(StandInEntries);
    recordProgress(session);
    // Without a connection the refusal comes before any progress text or library call, which is
    // why neither write shows up in the list at the end.
    QCOMPARE(session.WriteOutputs(0x00).Text, QString("Must connect before writing."));
    standIn.ConnectErrno = ECONNREFUSED;
    QCOMPARE(session.Connect("127.0.0.11").Text, QString("Error 111 connecting to 127.0.0.11."));
    // A connect that failed has to leave the session as unconnected as it was at the start.
    QCOMPARE(session.WriteOutputs(0x00).Text, QString("Must connect before writing."));
    QCOMPARE(standIn.Calls, (QStringList{"progress Connecting...", "Connect 127.0.0.11 0"}));
}

// The real library against the emulator: the board sees each connection
// open and close.
void tst_BoardSession::emulatorSetup()
{
    TEmulatorProcess board;
    QVERIFY2(board.Start(), qPrintable(board.Failure()));
    TBoardSession session({&VCN_Connect, &VCN_Disconnect, &VCN_ChangeNetworking, nullptr});
    QVERIFY(session.ConnectForSetup(board.Address()).Ok());
    // The board's lines arrive from another process, so the count is awaited while the event loop
    // runs instead of being read once.
    QVERIFY(QTest::qWaitFor([&] { return linesStartingWith(board, Opened) == 1; }));

    // A second Connect closes the first connection on the board.
    QVERIFY(session.ConnectForSetup(board.Address()).Ok());
    QVERIFY(QTest::qWaitFor([&] { return linesStartingWith(board, Opened) == 2; }));
    QVERIFY(QTest::qWaitFor([&] { return linesStartingWith(board, Closed) == 1; }));

    // Saved now because a successful change sets the session's handle to 0, and the last check
    // needs the old value.
    const std::uint32_t handle = session.DeviceHandle();
    QVERIFY(session.ChangeNetworking("127.0.0.2", "255.0.0.0", "127.0.0.1").Ok());
    QVERIFY(board.WaitForLine("listening on 127.0.0.2:"));
    QVERIFY(QTest::qWaitFor([&] { return linesStartingWith(board, Closed) == 2; }));
    QCOMPARE(session.DeviceHandle(), 0u);
    // Still two after the move: the session does not connect to the new address by itself.
    QCOMPARE(linesStartingWith(board, Opened), 2);
    // The moving board drops its clients anyway: the library shows that the
    // session closed its side, as it no longer knows the handle.
    QCOMPARE(VCN_ChangeNetworking(handle, "127.0.0.3", "255.0.0.0", "127.0.0.1"),
             std::uint32_t(EBADF));
}

void tst_BoardSession::emulatorOutpad()
{
    TEmulatorProcess board;
    QVERIFY2(board.Start(), qPrintable(board.Failure()));
    // Null stands for the change function, which none of the commands used here needs.
    TBoardSession session({&VCN_Connect, &VCN_Disconnect, nullptr, &VCN_DIO_WriteAll});
    QCOMPARE(session.Connect(board.Address()).Text, QString("Connected."));
    QCOMPARE(session.WriteOutputs(0x7E).Text, QString("7E written to DO."));
    QVERIFY(board.WaitForLine("outputs 0x7E"));
    TBoardSnapshot snapshot;
    QString why;
    // Reads the outputs over a connection of its own, so the value comes from the board and not
    // from what the session remembers.
    QVERIFY2(ReadBoard(board.Host(), board.Port(), &snapshot, &why), qPrintable(why));
    QCOMPARE(snapshot.outputs, quint8(0x7E));
    QCOMPARE(session.Disconnect().Text, QString("Disconnected."));
    // One for the session, one for the read-back; both closed.
    QVERIFY(QTest::qWaitFor([&] { return linesStartingWith(board, Closed) == 2; }));
    QCOMPARE(linesStartingWith(board, Opened), 2);

    // A port on which nothing listens makes the real library fail with ECONNREFUSED, 111 on Linux,
    // the same text the fakes produce.
    const QString refused = QString("127.0.0.1:%1").arg(ClosedLoopbackPort());
    QCOMPARE(session.Connect(refused).Text, "Error 111 connecting to " + refused + ".");
}

QTEST_MAIN(tst_BoardSession)
#include "tst_board_session.moc"
