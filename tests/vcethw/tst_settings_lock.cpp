// The settings lock over Modbus (holding register 0x112, the status bits,
// the refusals it causes) and in the emulator's state file.
#include "board_core.h"
#include "board_readback.h"
#include "state_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

QByteArray Serve(BoardState& board, const QByteArray& request, RequestResult* result = nullptr)
{
    RequestResult served = HandleRequest(
        board, reinterpret_cast<const uint8_t*>(request.constData()), size_t(request.size()));
    if (result != nullptr)
        *result = served;
    return QByteArray(reinterpret_cast<const char*>(served.reply.data()), int(served.reply.size()))
        .toHex();
}

// Settings 127.0.0.5/8, no gateway, with the key: one FC16 of 0x100..0x106.
const char* const SettingsWrite = "000100000015011001000007 0e 7f00 0005 ff00 0000 0000 0000 a5a5";
const char* const SettingsTaken = "000100000006011001000007";

} // namespace

class tst_SettingsLock : public QObject
{
    Q_OBJECT
private slots:
    void modbus_data();
    void modbus();
    void lockNeedsStorage();
    void stateFile_data();
    void stateFile();
    void stateFileRoundTrip();
};

void tst_SettingsLock::modbus_data()
{
    QTest::addColumn<bool>("lockOn");
    QTest::addColumn<bool>("setupOpen");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("lockAfter");
    QTest::addColumn<QString>("ipAfter");
    const QString home = QStringLiteral("127.0.0.1"), moved = QStringLiteral("127.0.0.5");
    auto row = [](const char* name, bool lockOn, bool setupOpen, const char* request,
                  const char* reply, bool lockAfter, const QString& ipAfter) {
        QTest::newRow(name) << lockOn << setupOpen << QByteArray(request).replace(' ', "")
                            << QByteArray(reply).replace(' ', "") << lockAfter << ipAfter;
    };
    // The lock register itself: only within the setup window, only 0 or 1.
    row("lock on, window open", false, true, "000200000006010601120001", "000200000006010601120001",
        true, home);
    row("lock off, window open", true, true, "000200000006010601120000", "000200000006010601120000",
        false, home);
    row("lock 2, window open", false, true, "000200000006010601120002", "000200000003018603", false,
        home);
    row("lock on, window closed", false, false, "000200000006010601120001", "000200000003018601",
        false, home);
    row("lock off, window closed", true, false, "000200000006010601120000", "000200000003018601",
        true, home);
    row("lock 2, window closed", false, false, "000200000006010601120002", "000200000003018601",
        false, home);
    row("lock with the watchdog, FC16", false, true, "00030000000d011001100003 06 0005 0081 0001",
        "000300000006011001100003", true, home);
    row("lock and a bad watchdog, FC16", false, true, "00030000000d011001100003 06 0fff 0081 0001",
        "000300000003019003", false, home);
    row("read the lock", true, false, "000400000006010301120001", "000400000005010302 0001", true,
        home);
    // Settings writes: refused only while the lock is in force.
    row("settings, lock on, window closed", true, false, SettingsWrite, "000100000003019001", true,
        home);
    row("settings, lock on, window open", true, true, SettingsWrite, SettingsTaken, true, moved);
    row("settings, lock off, window closed", false, false, SettingsWrite, SettingsTaken, false,
        moved);
    row("settings, lock off, window open", false, true, SettingsWrite, SettingsTaken, false, moved);
    row("one settings register, locked", true, false, "000500000006010601000001",
        "000500000003018601", true, home);
    row("one settings register, unlocked", false, false, "000500000006010601000001",
        "000500000003018603", false, home);
    row("apply key alone, locked", true, false, "000600000009011001060001 02 a5a5",
        "000600000003019001", true, home);
    row("across the settings' end, locked", true, false, "00060000000b011001060002 04 a5a5 0000",
        "000600000003019001", true, home);
    row("watchdog, locked", true, false, "000700000006010601100005", "000700000006010601100005",
        true, home);
    row("settings read, locked", true, false, "000800000006010301000002",
        "00080000000701030 47f000001", true, home);
    // The status word: bit 2 the lock in force, bit 3 the lock on.
    row("status, lock off, window open", false, true, "000900000006010400050001",
        "0009000000050104020002", false, home);
    row("status, lock on, window open", true, true, "000900000006010400050001",
        "000900000005010402000a", true, home);
    row("status, lock on, window closed", true, false, "000900000006010400050001",
        "000900000005010402000c", true, home);
    row("status, lock off, window closed", false, false, "000900000006010400050001",
        "0009000000050104020000", false, home);
}

void tst_SettingsLock::modbus()
{
    QFETCH(bool, lockOn);
    QFETCH(bool, setupOpen);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(bool, lockAfter);
    QFETCH(QString, ipAfter);
    BoardState board;
    board.lockOn = lockOn;
    board.setupOpen = setupOpen;
    RequestResult result;
    QCOMPARE(Serve(board, QByteArray::fromHex(request), &result), reply);
    QCOMPARE(board.lockOn, lockAfter);
    QCOMPARE(DottedIPv4(board.network.ip), ipAfter);
    QCOMPARE(result.networkChanged, ipAfter != QLatin1String("127.0.0.1"));
}

void tst_SettingsLock::lockNeedsStorage()
{
    // The lock is kept with the settings: one that cannot be stored is
    // refused, one that can is stored with them.
    BoardState board;
    board.setupOpen = true;
    board.persistSettings = [](const NetworkSettings&, bool) { return false; };
    QCOMPARE(Serve(board, QByteArray::fromHex("000200000006010601120001")),
             QByteArray("000200000003018604"));
    QVERIFY(!board.lockOn);
    RequestResult result;
    QString stored;
    board.persistSettings = [&stored](const NetworkSettings& settings, bool lockOn) {
        stored =
            DottedIPv4(settings.ip) + (lockOn ? QStringLiteral(" on") : QStringLiteral(" off"));
        return true;
    };
    QCOMPARE(Serve(board, QByteArray::fromHex("000200000006010601120001"), &result),
             QByteArray("000200000006010601120001"));
    QVERIFY(result.lockWritten); // the emulator says so
    QVERIFY(!result.watchdogWritten);
    QCOMPARE(stored, QStringLiteral("127.0.0.1 on"));
    QCOMPARE(Serve(board, QByteArray::fromHex(QByteArray(SettingsWrite).replace(' ', ""))),
             QByteArray(SettingsTaken));
    QCOMPARE(stored, QStringLiteral("127.0.0.5 on"));
}

void tst_SettingsLock::stateFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("load"); // StateLoad
    QTest::addColumn<bool>("lockOn");
    const QByteArray settings("ip=127.0.0.3\nmask=255.0.0.0\ngateway=0.0.0.0\n");
    const int loaded = int(StateLoad::Loaded), corrupt = int(StateLoad::Corrupt);
    QTest::newRow("old file, no lock line") << settings << loaded << false;
    QTest::newRow("old file with a MAC") << settings + "mac=02:aa:bb:cc:dd:ee\n" << loaded << false;
    QTest::newRow("lock on") << settings + "lock=on\n" << loaded << true;
    QTest::newRow("lock off") << settings + "lock=off\n" << loaded << false;
    QTest::newRow("lock on, CRLF") << settings + "lock=on\r\n" << loaded << true;
    QTest::newRow("lock 1") << settings + "lock=1\n" << corrupt << false;
    QTest::newRow("lock empty") << settings + "lock=\n" << corrupt << false;
    QTest::newRow("lock twice") << settings + "lock=on\nlock=on\n" << corrupt << false;
}

void tst_SettingsLock::stateFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, load);
    QFETCH(bool, lockOn);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("state"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    StoredState stored;
    std::string problem;
    QCOMPARE(int(LoadNetworkState(path.toStdString(), &stored, &problem)), load);
    QCOMPARE(stored.lockOn, lockOn);
    if (load == int(StateLoad::Loaded))
        QCOMPARE(DottedIPv4(stored.network.ip), QStringLiteral("127.0.0.3"));
}

void tst_SettingsLock::stateFileRoundTrip()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("state")).toStdString();
    const MacAddress mac{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    std::string problem;
    for (bool lockOn : {true, false}) {
        QVERIFY(
            SaveNetworkState(path, {0xC6336409u, 0xFFFFFF00u, 0xC6336401u}, mac, lockOn, &problem));
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray("# board-emulator network settings\nip=198.51.100.9\n"
                            "mask=255.255.255.0\ngateway=198.51.100.1\nmac=02:aa:bb:cc:dd:ee\n"
                            "lock=") +
                     (lockOn ? "on" : "off") + '\n');
        StoredState stored;
        QCOMPARE(int(LoadNetworkState(path, &stored, &problem)), int(StateLoad::Loaded));
        QCOMPARE(stored.lockOn, lockOn);
        QVERIFY(stored.hasMac);
        QCOMPARE(DottedIPv4(stored.network.gateway), QStringLiteral("198.51.100.1"));
    }
}

QTEST_GUILESS_MAIN(tst_SettingsLock)
#include "tst_settings_lock.moc"
