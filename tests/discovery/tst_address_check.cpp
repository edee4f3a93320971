// The address-in-use check (VCN_CheckAddress) and kvqctl's refusals, on a
// segment of network namespaces: the computer at 198.51.100.1/24, a plain
// host that is no board at 198.51.100.7, two emulated boards at .10 and .11
// (their interfaces carry their MACs, as the hardware's do). Needs root;
// skipped otherwise.
#include "netns_process.h"
#include "netns_segment.h"
#include "vcethw.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <memory>

namespace
{

const char* const HostMac = "02:00:5e:00:00:07";
const char* const BoardAMac = "02:4b:56:00:00:0a";
const char* const BoardBMac = "02:4b:56:00:00:0b";

QString BinPath(const char* name)
{
    return QDir(qEnvironmentVariable("GUIDE_BIN_DIR")).filePath(QLatin1String(name));
}

QByteArray MacBytes(const QString& text)
{
    return QByteArray::fromHex(text.toLatin1().replace(':', ""));
}

QString MacText(const uint8_t* mac)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), 6).toHex(':'));
}

QString Describe(const TNetnsProcess::Result& result)
{
    return QStringLiteral("exit %1 after %2 ms; output: %3; errors: %4")
        .arg(result.exitCode)
        .arg(result.elapsedMs)
        .arg(result.output, result.errors);
}

} // namespace

class tst_AddressCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void check_data();
    void check();
    void kvqctlAssign_data();
    void kvqctlAssign();
    void kvqctlSetNet_data();
    void kvqctlSetNet();
    void kvqctlAssignForced();

private:
    bool StartBoard(const QString& role, const QStringList& addresses, const QString& mac,
                    QString* error);
    TNetnsProcess::Result Kvqctl(const QStringList& arguments);

    std::unique_ptr<TNetnsSegment> segment;
    QMap<QString, std::shared_ptr<TNetnsProcess>> boards;
};

bool tst_AddressCheck::StartBoard(const QString& role, const QStringList& addresses,
                                  const QString& mac, QString* error)
{
    if (!segment->AddHost(role, addresses, error, mac))
        return false;
    auto process = std::make_shared<TNetnsProcess>();
    boards.insert(role, process);
    const QString host = addresses.first().section(QLatin1Char('/'), 0, 0);
    if (!process->Start(segment->Namespace(role), BinPath("board-emulator"),
                        {QStringLiteral("--listen"), host + QStringLiteral(":502"),
                         QStringLiteral("--mask"), QStringLiteral("255.255.255.0"),
                         QStringLiteral("--discovery"), QStringLiteral("0.0.0.0:7720"),
                         QStringLiteral("--mac"), mac}) ||
        !process->WaitForLine(QStringLiteral("discovery on "))) {
        *error = QStringLiteral("%1 did not start: %2").arg(role, process->Transcript());
        return false;
    }
    return true;
}

TNetnsProcess::Result tst_AddressCheck::Kvqctl(const QStringList& arguments)
{
    QString why;
    if (!segment->RunInComputer([] {}, &why)) {
        TNetnsProcess::Result refused;
        refused.errors = why;
        return refused;
    }
    return TNetnsProcess::Run(segment->ComputerNamespace(), BinPath("kvqctl"), arguments);
}

void tst_AddressCheck::initTestCase()
{
    if (!TNetnsSegment::HaveRoot())
        QSKIP("skipped: needs root for network namespaces");
    TNetnsSegment::RemoveStale();
    segment = std::make_unique<TNetnsSegment>(QStringLiteral("c"));
    QString why;
    QVERIFY2(segment->Create(&why), qPrintable(why));
    // A printer, a PLC: a device that answers ARP and is no board.
    QVERIFY2(segment->AddHost(QStringLiteral("host7"), {QStringLiteral("198.51.100.7/24")}, &why,
                              QLatin1String(HostMac)),
             qPrintable(why));
    QVERIFY2(StartBoard(QStringLiteral("b10"), {QStringLiteral("198.51.100.10/24")},
                        QLatin1String(BoardAMac), &why),
             qPrintable(why));
    // .12 and 203.0.113.50 wait on its interface for an assign that moves it.
    QVERIFY2(StartBoard(QStringLiteral("b11"),
                        {QStringLiteral("198.51.100.11/24"), QStringLiteral("198.51.100.12/24"),
                         QStringLiteral("203.0.113.50/24")},
                        QLatin1String(BoardBMac), &why),
             qPrintable(why));
}

void tst_AddressCheck::cleanupTestCase()
{
    boards.clear();
    segment.reset();
}

void tst_AddressCheck::check_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("keeper"); // "" none
    QTest::addColumn<uint>("result");
    QTest::addColumn<uint>("use");
    QTest::addColumn<QString>("mac");
    const QString none = QStringLiteral("00:00:00:00:00:00");
    QTest::newRow("free") << "198.51.100.50"
                          << "" << 0u << uint(VCN_ADDRESS_FREE) << none;
    QTest::newRow("free, asked for a board")
        << "198.51.100.51" << BoardBMac << 0u << uint(VCN_ADDRESS_FREE) << none;
    QTest::newRow("in use by a host") << "198.51.100.7"
                                      << "" << 0u << uint(VCN_ADDRESS_IN_USE) << HostMac;
    QTest::newRow("in use by a host, asked for a board")
        << "198.51.100.7" << BoardBMac << 0u << uint(VCN_ADDRESS_IN_USE) << HostMac;
    QTest::newRow("in use by another board")
        << "198.51.100.10" << BoardBMac << 0u << uint(VCN_ADDRESS_IN_USE) << BoardAMac;
    QTest::newRow("the board's own current address")
        << "198.51.100.10" << BoardAMac << 0u << uint(VCN_ADDRESS_FREE) << BoardAMac;
    QTest::newRow("this computer's own address")
        << "198.51.100.1" << BoardAMac << 0u << uint(VCN_ADDRESS_OWN) << none;
    QTest::newRow("network address") << "198.51.100.0"
                                     << "" << 0u << uint(VCN_ADDRESS_NOT_HOST) << none;
    QTest::newRow("broadcast address") << "198.51.100.255"
                                       << "" << 0u << uint(VCN_ADDRESS_NOT_HOST) << none;
    QTest::newRow("another subnet") << "203.0.113.9"
                                    << "" << 0u << uint(VCN_ADDRESS_UNCHECKED) << none;
    QTest::newRow("loopback") << "127.0.0.1"
                              << "" << 0u << uint(VCN_ADDRESS_UNCHECKED) << none;
    QTest::newRow("malformed") << "198.51.100"
                               << "" << uint(EINVAL) << 99u << none;
}

void tst_AddressCheck::check()
{
    QFETCH(QString, ip);
    QFETCH(QString, keeper);
    QFETCH(uint, result);
    QFETCH(uint, use);
    QFETCH(QString, mac);
    const QByteArray keeperBytes = MacBytes(keeper);
    uint32_t called = 0xFFFFFFFF;
    uint32_t found = 99;
    uint8_t answered[6] = {};
    QElapsedTimer timer;
    QString why;
    QVERIFY2(segment->RunInComputer(
                 [&] {
                     timer.start();
                     called = VCN_CheckAddress(
                         ip.toLatin1().constData(),
                         keeper.isEmpty() ? nullptr
                                          : reinterpret_cast<const uint8_t*>(keeperBytes.data()),
                         0, &found, answered);
                 },
                 &why),
             qPrintable(why));
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(called, result);
    QCOMPARE(found, use);
    QCOMPARE(MacText(answered), mac);
    // About one second, whatever the answer: a generous bound on a hang.
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
}

void tst_AddressCheck::kvqctlAssign_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errors");
    QTest::addColumn<QString>("boardLine"); // the board's line after it, "" none
    QTest::newRow("in use by a host")
        << QStringList{"assign", BoardBMac, "198.51.100.7/24"} << 1
        << "02:4b:56:00:00:0b: EADDRINUSE: Address already in use (198.51.100.7 is in use by "
           "02:00:5e:00:00:07; --force sends anyway)\n"
        << "";
    QTest::newRow("in use by another board")
        << QStringList{"assign", BoardBMac, "198.51.100.10/24"} << 1
        << "02:4b:56:00:00:0b: EADDRINUSE: Address already in use (198.51.100.10 is in use by "
           "02:4b:56:00:00:0a; --force sends anyway)\n"
        << "";
    QTest::newRow("this computer's address")
        << QStringList{"assign", BoardBMac, "198.51.100.1/24"} << 1
        << "02:4b:56:00:00:0b: EADDRINUSE: Address already in use (198.51.100.1 is an address "
           "of this computer; --force sends anyway)\n"
        << "";
    QTest::newRow("broadcast address of this computer's subnet, JSON")
        << QStringList{"assign", "--json", BoardBMac, "198.51.100.255/23"} << 1
        << "02:4b:56:00:00:0b: EADDRINUSE: Address already in use (198.51.100.255 is the network "
           "or broadcast address of this computer's subnet; --force sends anyway)\n"
        << "";
    QTest::newRow("free") << QStringList{"assign", BoardBMac, "198.51.100.12/24"} << 0 << ""
                          << "network 198.51.100.12 mask 255.255.255.0";
    QTest::newRow("its own address again")
        << QStringList{"assign", BoardBMac, "198.51.100.12/24"} << 0 << ""
        << "network 198.51.100.12 mask 255.255.255.0";
    QTest::newRow("another subnet: a note")
        << QStringList{"assign", BoardBMac, "203.0.113.50/24"} << 0
        << "kvqctl assign: note: 203.0.113.50 cannot be checked from here: no interface of this "
           "computer is on its subnet; sending anyway\n"
        << "network 203.0.113.50 mask 255.255.255.0";
}

void tst_AddressCheck::kvqctlAssign()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, errors);
    QFETCH(QString, boardLine);
    TNetnsProcess& board = *boards.value(QStringLiteral("b11"));
    const int before = board.Lines().size();
    const TNetnsProcess::Result run = Kvqctl(arguments);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(Describe(run)));
    QCOMPARE(run.errors, errors);
    if (boardLine.isEmpty()) {
        QCOMPARE(board.FindLine(QStringLiteral("network "), before), -1);
        if (arguments.contains(QStringLiteral("--json")))
            QVERIFY2(run.output.contains(QStringLiteral("\"error\":\"EADDRINUSE\"")),
                     qPrintable(run.output));
    } else {
        QVERIFY2(board.WaitForLine(boardLine, 5000, before), qPrintable(board.Transcript()));
    }
}

void tst_AddressCheck::kvqctlSetNet_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errors");
    QTest::newRow("in use by a host")
        << QStringList{"set-net",      "--no-wait",     "198.51.100.10",
                       "198.51.100.7", "255.255.255.0", "0.0.0.0"}
        << 1
        << "198.51.100.10: EADDRINUSE: Address already in use (198.51.100.7 is in use by "
           "02:00:5e:00:00:07; --force sends anyway)\n";
    QTest::newRow("this computer's address")
        << QStringList{"set-net",      "--no-wait",     "198.51.100.10",
                       "198.51.100.1", "255.255.255.0", "0.0.0.0"}
        << 1
        << "198.51.100.10: EADDRINUSE: Address already in use (198.51.100.1 is an address of this "
           "computer; --force sends anyway)\n";
    QTest::newRow("the board keeps its own address")
        << QStringList{"set-net",       "--no-wait",     "198.51.100.10",
                       "198.51.100.10", "255.255.255.0", "0.0.0.0"}
        << 0 << "";
}

void tst_AddressCheck::kvqctlSetNet()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, errors);
    TNetnsProcess& board = *boards.value(QStringLiteral("b10"));
    const int before = board.Lines().size();
    const TNetnsProcess::Result run = Kvqctl(arguments);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(Describe(run)));
    QCOMPARE(run.errors, errors);
    if (exitCode == 0)
        QVERIFY2(board.WaitForLine(QStringLiteral("listening on 198.51.100.10:502"), 5000, before),
                 qPrintable(board.Transcript()));
    else
        QCOMPARE(board.FindLine(QStringLiteral("network "), before), -1);
}

// --force sends what the check refuses: the board takes an address the
// host has.
void tst_AddressCheck::kvqctlAssignForced()
{
    TNetnsProcess& board = *boards.value(QStringLiteral("b10"));
    const int before = board.Lines().size();
    const TNetnsProcess::Result run =
        Kvqctl({"assign", "--force", "--timeout", "300", BoardAMac, "198.51.100.7/24"});
    QVERIFY2(run.finished, qPrintable(Describe(run)));
    QVERIFY2(!run.errors.contains(QStringLiteral("EADDRINUSE")), qPrintable(Describe(run)));
    QVERIFY2(
        board.WaitForLine(QStringLiteral("network 198.51.100.7 mask 255.255.255.0"), 5000, before),
        qPrintable(board.Transcript()));
}

QTEST_GUILESS_MAIN(tst_AddressCheck)
#include "tst_address_check.moc"
