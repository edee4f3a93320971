// The device network library and the board emulator when things go wrong:
// a board that dies mid-session, peers that hang, babble or hang up, heavy
// concurrent load, a crash during a settings change, and hostile texts.
#include "board_readback.h"
#include "emulator_process.h"
#include "fake_peer.h"
#include "library_calls.h"
#include "vcethw.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// A call may take the time-out plus scheduling slack; connects about two seconds.
constexpr qint64 RequestLimitMs = VCN_TIMEOUT_MS + 500;
constexpr qint64 ConnectLimitMs = 2500;

QString Codes(const QList<int>& codes)
{
    QStringList names;
    for (int code : codes)
        names << QString::fromLatin1(strerror(code));
    return names.join(QStringLiteral(" or "));
}

} // namespace

Q_DECLARE_METATYPE(TFakePeer::Mode)

class tst_Faults : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void boardDiesMidSession();
    void misbehavingPeerAtConnect_data();
    void misbehavingPeerAtConnect();
    void misbehavingPeerAfterConnect_data();
    void misbehavingPeerAfterConnect();
    void manyClientsManyWrites();
    void crashDuringSettingsChange();
    void hostileAddressTexts_data();
    void hostileAddressTexts();
    void hostileNetworkTexts_data();
    void hostileNetworkTexts();

private:
    TEmulatorProcess emulator;
};

void tst_Faults::cleanup()
{
    emulator.Stop();
}

// Several threads are writing when the board loses power: every call in
// flight and after ends with a socket error within the time-out, then a
// restarted board takes new connections.
void tst_Faults::boardDiesMidSession()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    const QByteArray address = emulator.Address().toLatin1();
    constexpr int Threads = 4;
    std::vector<uint32_t> handles;
    for (int t = 0; t < Threads; ++t) {
        handles.push_back(VCN_Connect(address.constData(), 0));
        QVERIFY(handles.back());
    }
    std::atomic<bool> killed{false};
    std::atomic<int> started{0};
    std::atomic<int> wrongCodes{0};
    std::atomic<qint64> slowest{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            int failuresAfterKill = 0;
            // Write until the board is gone, then a few more times: each
            // failed call must come back promptly with a socket error.
            while (failuresAfterKill < 3) {
                QElapsedTimer timer;
                timer.start();
                const uint32_t code = WriteByte(handles[t], uint8_t(t));
                const qint64 elapsed = timer.elapsed();
                if (code == 0) {
                    if (killed && ++failuresAfterKill > 50)
                        wrongCodes += 1000; // writes keep succeeding to a dead board
                    continue;
                }
                qint64 seen = slowest.load();
                while (elapsed > seen && !slowest.compare_exchange_weak(seen, elapsed)) {
                }
                if (code != ECONNRESET && code != EPIPE && code != ECONNABORTED &&
                    code != ETIMEDOUT && code != ENOTCONN)
                    ++wrongCodes;
                ++failuresAfterKill;
            }
        });
    }
    QTRY_COMPARE(started.load(), Threads);
    QTest::qWait(50); // let the writes run for a while
    emulator.Stop();
    killed = true;
    QElapsedTimer joining;
    joining.start();
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(wrongCodes.load(), 0);
    QVERIFY2(slowest.load() < RequestLimitMs, qPrintable(QString::number(slowest.load())));
    QVERIFY(joining.elapsed() < 3 * RequestLimitMs);
    for (uint32_t handle : handles)
        QCOMPARE(VCN_Disconnect(handle), 0u);

    // While the board is off a connect is refused at once.
    const TConnectResult refused = TimedConnect(address);
    QCOMPARE(refused.handle, 0u);
    QCOMPARE(refused.error, ECONNREFUSED);
    QVERIFY(refused.elapsedMs < 100);

    QVERIFY2(emulator.Restart(), qPrintable(emulator.Failure()));
    const uint32_t again = VCN_Connect(emulator.Address().toLatin1().constData(), 0);
    QVERIFY(again);
    QCOMPARE(WriteByte(again, 0x3C), 0u);
    TBoardSnapshot board;
    QString why;
    QVERIFY2(ReadBoard(emulator.Host(), emulator.Port(), &board, &why), qPrintable(why));
    QCOMPARE(board.outputs, quint8(0x3C));
    VCN_Disconnect(again);
}

void tst_Faults::misbehavingPeerAtConnect_data()
{
    QTest::addColumn<TFakePeer::Mode>("mode");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<qint64>("minimumMs"); // time-outs must really wait
    // A peer that garbles the identity read is not a board.
    QTest::newRow("answers with text") << TFakePeer::Garbage << QList<int>{ENODEV} << qint64(0);
    QTest::newRow("wrong transaction")
        << TFakePeer::WrongTransaction << QList<int>{ENODEV} << qint64(0);
    QTest::newRow("hangs up after first byte")
        << TFakePeer::CloseAfterFirstByte << QList<int>{ECONNRESET, EPIPE, ECONNABORTED}
        << qint64(0);
    QTest::newRow("hangs up at once")
        << TFakePeer::CountOnly << QList<int>{ECONNRESET, EPIPE, ECONNABORTED} << qint64(0);
}

void tst_Faults::misbehavingPeerAtConnect()
{
    QFETCH(TFakePeer::Mode, mode);
    QFETCH(QList<int>, codes);
    QFETCH(qint64, minimumMs);
    TFakePeer peer(mode);
    QVERIFY(peer.IsListening());
    const TConnectResult connect = TimedConnect(peer.Address());
    QCOMPARE(connect.handle, 0u);
    QVERIFY2(codes.contains(connect.error),
             qPrintable(QStringLiteral("got %1, expected %2")
                            .arg(QString::fromLatin1(strerror(connect.error)), Codes(codes))));
    QVERIFY(connect.elapsedMs >= minimumMs);
    QVERIFY2(connect.elapsedMs < ConnectLimitMs, qPrintable(QString::number(connect.elapsedMs)));
    QCOMPARE(peer.Accepted(), 1);
}

void tst_Faults::misbehavingPeerAfterConnect_data()
{
    QTest::addColumn<TFakePeer::Mode>("mode");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<qint64>("minimumMs");
    QTest::newRow("junk reply") << TFakePeer::GarbageAfterIdentity << QList<int>{EPROTO}
                                << qint64(0);
    QTest::newRow("never answers")
        << TFakePeer::SilentAfterIdentity << QList<int>{ETIMEDOUT} << qint64(VCN_TIMEOUT_MS - 20);
    // A reply that stops half-way times out sooner, between its bytes.
    QTest::newRow("half a reply") << TFakePeer::HalfReplyAfterIdentity << QList<int>{ETIMEDOUT}
                                  << qint64(0);
}

void tst_Faults::misbehavingPeerAfterConnect()
{
    QFETCH(TFakePeer::Mode, mode);
    QFETCH(QList<int>, codes);
    QFETCH(qint64, minimumMs);
    TFakePeer peer(mode);
    QVERIFY(peer.IsListening());
    const TConnectResult connect = TimedConnect(peer.Address());
    QVERIFY2(connect.handle, qPrintable(QString::fromLatin1(strerror(connect.error))));
    const TCallResult write = TimedWrite(connect.handle, 0x55);
    QVERIFY2(codes.contains(int(write.code)),
             qPrintable(QStringLiteral("got %1, expected %2")
                            .arg(QString::fromLatin1(strerror(int(write.code))), Codes(codes))));
    QVERIFY(write.elapsedMs >= minimumMs);
    QVERIFY2(write.elapsedMs < RequestLimitMs, qPrintable(QString::number(write.elapsedMs)));
    // Whatever state the connection is in, further calls stay bounded.
    const TCallResult second = TimedWrite(connect.handle, 0xAA);
    QVERIFY(second.code != 0);
    QVERIFY(second.elapsedMs < RequestLimitMs);
    QCOMPARE(VCN_Disconnect(connect.handle), 0u);
}

// 32 clients, each on its own thread and handle, write 10,000 times. Every
// call succeeds, the emulator reports every write, and the outputs end at
// the value all clients write last.
void tst_Faults::manyClientsManyWrites()
{
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    const QByteArray address = emulator.Address().toLatin1();
    constexpr int Clients = 32;
    constexpr int Writes = 10000;
    constexpr uint8_t Last = 0xA5;
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        threads.emplace_back([&, c] {
            const uint32_t handle = VCN_Connect(address.constData(), 0);
            if (handle == 0) {
                failures += Writes;
            } else {
                for (int w = 0; w < Writes; ++w) {
                    // Never the final value before the end, so a lost or
                    // reordered last write would show.
                    const uint8_t value = w == Writes - 1 ? Last : uint8_t((c * 7 + w) % 0xA5);
                    if (WriteByte(handle, value) != 0)
                        ++failures;
                }
                VCN_Disconnect(handle);
            }
            ++finished;
        });
    }
    // The emulator prints a line per write: keep reading its output meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(finished.load() == Clients, 150000);
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    // Each client's last write is reported before its connection closes.
    QVERIFY(emulator.WaitForConnectionsClosed(Clients, 30000));
    QCOMPARE(emulator.ConnectionsOpened(), Clients);
    QCOMPARE(emulator.OpenConnections(), 0);
    int writes = 0;
    QString lastWrite;
    for (const QString& line : emulator.Lines()) {
        if (line.startsWith(QStringLiteral("outputs "))) {
            ++writes;
            lastWrite = line;
        }
    }
    QCOMPARE(writes, Clients * Writes);
    QCOMPARE(lastWrite, QStringLiteral("outputs 0xA5"));
    TBoardSnapshot board;
    QString why;
    QVERIFY2(ReadBoard(emulator.Host(), emulator.Port(), &board, &why), qPrintable(why));
    QCOMPARE(board.outputs, quint8(Last));
}

// The board is killed right after, or in the middle of, a settings change.
// The state file always holds complete settings, old or new, and the board
// comes back on one of the two addresses without complaining.
void tst_Faults::crashDuringSettingsChange()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString state = folder.filePath(QStringLiteral("board.state"));
    QVERIFY2(emulator.Start({"--state", state}), qPrintable(emulator.Failure()));
    QString current = emulator.Host();
    for (int round = 0; round < 8; ++round) {
        const QString next = QStringLiteral("127.0.0.%1").arg(10 + round);
        const uint32_t handle = VCN_Connect(emulator.Address().toLatin1().constData(), 0);
        QVERIFY(handle);
        std::atomic<uint32_t> code{~0u};
        const QByteArray ip = next.toLatin1();
        std::thread change(
            [&] { code = VCN_ChangeNetworking(handle, ip.constData(), "255.0.0.0", "0.0.0.0"); });
        // Even rounds: kill as soon as the board confirmed. Odd rounds: kill
        // at a random moment while the change may still be under way.
        if (round % 2 == 0) {
            change.join();
            QCOMPARE(code.load(), 0u);
        } else {
            std::this_thread::sleep_for(
                std::chrono::microseconds(QRandomGenerator::global()->bounded(3000)));
        }
        emulator.Stop();
        if (change.joinable())
            change.join();
        VCN_Disconnect(handle);

        QVERIFY2(emulator.Restart(), qPrintable(emulator.Failure()));
        QVERIFY2(!emulator.ErrorOutput().contains(QStringLiteral("corrupt")),
                 qPrintable(emulator.ErrorOutput()));
        if (code.load() == 0)
            QCOMPARE(emulator.Host(), next);
        else
            QVERIFY2(emulator.Host() == next || emulator.Host() == current,
                     qPrintable(emulator.Host()));
        current = emulator.Host();
        QFile file(state);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("ip=" + current.toLatin1() + "\n"));
        // A kill during the write may leave the temporary file (the next
        // save truncates it), but nothing else.
        QStringList files = QDir(folder.path()).entryList(QDir::Files);
        files.removeAll(QStringLiteral("board.state.tmp"));
        QCOMPARE(files, QStringList{"board.state"});
    }
}

// Texts that resolvers or inet_aton would accept but the library must not:
// refused at once, and the peer listening on that port sees no connection.
void tst_Faults::hostileAddressTexts_data()
{
    QTest::addColumn<QByteArray>("pattern"); // %1 = the peer's port
    QTest::newRow("short form") << QByteArray("127.1:%1");
    QTest::newRow("one number") << QByteArray("2130706433:%1");
    QTest::newRow("hex octet") << QByteArray("0x7f.0.0.1:%1");
    QTest::newRow("hex last label") << QByteArray("127.0.0.0x1:%1");
    QTest::newRow("octal octets") << QByteArray("0177.0.0.01:%1");
    QTest::newRow("leading zero") << QByteArray("127.0.0.01:%1");
    QTest::newRow("trailing dot") << QByteArray("127.0.0.1.:%1");
    QTest::newRow("brackets") << QByteArray("[127.0.0.1]:%1");
    QTest::newRow("leading space") << QByteArray(" 127.0.0.1:%1");
    QTest::newRow("tab inside") << QByteArray("127.0.0.1\t:%1");
    QTest::newRow("newline after port") << QByteArray("127.0.0.1:%1\n");
    QTest::newRow("plus sign") << QByteArray("127.0.0.1:+%1");
    QTest::newRow("port above range") << QByteArray("127.0.0.1:65536%1");
    QTest::newRow("negative port") << QByteArray("127.0.0.1:-%1");
    QTest::newRow("octet 256") << QByteArray("127.0.0.256:%1");
    QTest::newRow("label starts with dash") << QByteArray("-localhost:%1");
    QTest::newRow("empty label") << QByteArray("local..host:%1");
    QTest::newRow("label of 64") << QByteArray(64, 'a') + ".localhost:%1";
    QTest::newRow("UTF-8 name") << QByteArray("l\xc3\xb6"
                                              "calhost:%1");
    QTest::newRow("percent") << QByteArray("127.0.0.1%25lo:%1");
    QTest::newRow("user part") << QByteArray("user@127.0.0.1:%1");
}

void tst_Faults::hostileAddressTexts()
{
    QFETCH(QByteArray, pattern);
    TFakePeer peer(TFakePeer::CountOnly);
    QVERIFY(peer.IsListening());
    const QByteArray text = QString::fromLatin1(pattern).arg(peer.Port()).toLatin1();
    const TConnectResult connect = TimedConnect(text);
    QCOMPARE(connect.handle, 0u);
    QCOMPARE(connect.error, EINVAL);
    QVERIFY2(connect.elapsedMs < 100, "a text check must not wait for the network");
    QCOMPARE(peer.Accepted(), 0);
}

void tst_Faults::hostileNetworkTexts_data()
{
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<QByteArray>("gateway");
    QTest::newRow("short form ip")
        << QByteArray("127.2") << QByteArray("255.0.0.0") << QByteArray("0.0.0.0");
    QTest::newRow("hex ip") << QByteArray("0x7f.0.0.2") << QByteArray("255.0.0.0")
                            << QByteArray("0.0.0.0");
    QTest::newRow("leading zero") << QByteArray("127.0.0.02") << QByteArray("255.0.0.0")
                                  << QByteArray("0.0.0.0");
    QTest::newRow("space after ip")
        << QByteArray("127.0.0.2 ") << QByteArray("255.0.0.0") << QByteArray("0.0.0.0");
    QTest::newRow("newline after mask")
        << QByteArray("127.0.0.2") << QByteArray("255.0.0.0\n") << QByteArray("0.0.0.0");
    QTest::newRow("mask /32") << QByteArray("127.0.0.2") << QByteArray("255.255.255.255")
                              << QByteArray("0.0.0.0");
    QTest::newRow("mask /31") << QByteArray("127.0.0.2") << QByteArray("255.255.255.254")
                              << QByteArray("0.0.0.0");
    QTest::newRow("mask 0.0.0.0") << QByteArray("127.0.0.2") << QByteArray("0.0.0.0")
                                  << QByteArray("0.0.0.0");
    QTest::newRow("mask in prefix form")
        << QByteArray("127.0.0.2") << QByteArray("8") << QByteArray("0.0.0.0");
    QTest::newRow("octet 256") << QByteArray("127.0.0.256") << QByteArray("255.0.0.0")
                               << QByteArray("0.0.0.0");
    QTest::newRow("gateway is the board")
        << QByteArray("127.0.0.2") << QByteArray("255.0.0.0") << QByteArray("127.0.0.2");
    QTest::newRow("gateway is broadcast")
        << QByteArray("127.0.0.2") << QByteArray("255.0.0.0") << QByteArray("127.255.255.255");
    QTest::newRow("gateway empty")
        << QByteArray("127.0.0.2") << QByteArray("255.0.0.0") << QByteArray("");
    QTest::newRow("long text") << QByteArray(4096, '1') << QByteArray("255.0.0.0")
                               << QByteArray("0.0.0.0");
}

void tst_Faults::hostileNetworkTexts()
{
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, mask);
    QFETCH(QByteArray, gateway);
    QVERIFY2(emulator.Start(), qPrintable(emulator.Failure()));
    const uint32_t handle = VCN_Connect(emulator.Address().toLatin1().constData(), 0);
    QVERIFY(handle);
    QCOMPARE(VCN_ChangeNetworking(handle, ip.constData(), mask.constData(), gateway.constData()),
             uint32_t(EINVAL));
    // Nothing was sent: the board printed no settings and still has its own.
    QCOMPARE(emulator.FindLine(QStringLiteral("network")), -1);
    TBoardSnapshot board;
    QString why;
    QVERIFY2(ReadBoard(emulator.Host(), emulator.Port(), &board, &why), qPrintable(why));
    QCOMPARE(DottedIPv4(board.ip), emulator.Host());
    QCOMPARE(WriteByte(handle, 0x01), 0u);
    VCN_Disconnect(handle);
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
