// kvq-bridge in a fault storm: boards restarted, slowed and silenced, the
// broker restarted, Home Assistant births, and a steady stream of commands,
// all at once. Every command must end on its board or in an `error`
// message, the bridge must give back what it took (descriptors, memory),
// and the healthy boards' watchdogs must never trip.
//
// The storm lasts about 20 s: each kind of fault comes once while commands
// flow, which is what the test proves. The long run that shows nothing
// creeps up over time is the same storm repeated: KVQ_STORM_ROUNDS=N (each
// round about 20 s; docs/performance.md has the figures).
#include "bridge_process.h"
#include "broker_process.h"
#include "emulator_process.h"
#include "mqtt_probe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <map>

namespace
{

const QString Base = QStringLiteral("kvq7720");

QStringList LinesStarting(const QStringList& lines, const QString& prefix, int skip)
{
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            found.append(line.mid(skip));
    return found;
}

long ResidentKiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int OpenDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

struct TSent {
    int board;
    QByteArray payload; // "0x.." : unique per board
};

} // namespace

class tst_BridgeStorm : public QObject
{
    Q_OBJECT

private slots:
    void storm();

private:
    // One command to a random board; kept when the broker took it.
    void SendOne();
    // Commands for `ms`, one every 40 ms.
    void Stream(int ms);
    // The writes an emulator printed, as "board:0x..", its first board
    // numbered `first`; the errors the probe received.
    static QStringList Writes(const TEmulatorProcess& process, int first);
    QStringList Errors();
    // Commands that have neither a write on their board nor an error.
    QStringList Unanswered();
    // One round of faults (2 to 5 below).
    void Round();

    TBrokerProcess broker;
    TEmulatorProcess healthy;  // four boards, never touched
    TEmulatorProcess troubled; // two boards that go through every fault
    QStringList ids;           // healthy's boards, then troubled's
    std::unique_ptr<TMqttProbe> probe;
    QList<TSent> sent;
    TBridgeProcess* bridge = nullptr;
    QString troubledListen;
    int brokerLost = 0;
    std::map<int, int> counters;
    QStringList past; // writes and errors of emulators and probes gone
};

void tst_BridgeStorm::SendOne()
{
    const int board = int(QRandomGenerator::global()->bounded(qint64(ids.size())));
    const int count = counters[board]++;
    // The first 256 commands of a board have distinct payloads.
    const QByteArray payload =
        "0x" + QByteArray::number(count % 256, 16).rightJustified(2, '0').toUpper();
    if (probe->Publish(Base + "/" + ids[board] + "/outputs/set", payload))
        sent.append({board, payload});
}

void tst_BridgeStorm::Stream(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        SendOne();
        QTest::qSleep(40);
    }
}

QStringList tst_BridgeStorm::Writes(const TEmulatorProcess& process, int first)
{
    QStringList keys;
    for (const QString& line : QStringList(process.Lines())) {
        // "outputs 0x5A (board 1)"
        if (!line.startsWith("outputs "))
            continue;
        const int open = line.indexOf("(board ");
        const int index = open < 0 ? 0 : line.mid(open + 7).chopped(1).toInt();
        keys.append(QStringLiteral("%1:%2").arg(first + index).arg(line.mid(8, 4)));
    }
    return keys;
}

QStringList tst_BridgeStorm::Errors()
{
    QStringList keys;
    for (int board = 0; board < ids.size(); ++board)
        for (const TProbeMessage& message : probe->Messages(Base + "/" + ids[board] + "/error")) {
            const QJsonObject object = QJsonDocument::fromJson(message.payload).object();
            keys.append(QStringLiteral("%1:%2").arg(board).arg(object.value("payload").toString()));
        }
    return keys;
}

QStringList tst_BridgeStorm::Unanswered()
{
    // A payload may come again after 256 commands: count them.
    QHash<QString, int> answers;
    for (const QString& key : past + Writes(healthy, 0) + Writes(troubled, 4) + Errors())
        ++answers[key];
    QStringList open;
    for (const TSent& command : std::as_const(sent)) {
        const QString key =
            QStringLiteral("%1:%2").arg(command.board).arg(QString(command.payload));
        if (--answers[key] < 0)
            open.append(key);
    }
    return open;
}

void tst_BridgeStorm::Round()
{
    // 2. The troubled boards go away; Home Assistant restarts meanwhile.
    troubled.Stop();
    past += Writes(troubled, 4);
    for (int i = 0; i < 5; ++i)
        QVERIFY(probe->Publish("homeassistant/status", "online"));
    Stream(3000);

    // 3. They come back slow (700 ms an answer).
    QVERIFY(
        troubled.Start({"--listen", troubledListen, "--boards", "2", "--slow-ms", "700"}, 20000));
    Stream(4000);

    // 4. The broker restarts. Its clients' answers need it: every command
    // so far is answered first.
    QTRY_VERIFY2_WITH_TIMEOUT(Unanswered().isEmpty(), qPrintable(Unanswered().join(' ')), 60000);
    past += Errors();
    probe.reset();
    broker.Stop();
    QVERIFY(bridge->WaitForLine("broker lost", ++brokerLost));
    QVERIFY2(broker.Start(), qPrintable(broker.Failure()));
    QVERIFY(bridge->WaitForLine("broker connected", brokerLost + 1, 60000));
    probe = std::make_unique<TMqttProbe>();
    QVERIFY(probe->Connect(broker.Port(), {Base + "/#"}));
    QVERIFY(probe->WaitFor(Base + "/" + ids[0] + "/status", "online"));
    // ... and the troubled boards fall silent.
    troubled.Stop();
    past += Writes(troubled, 4);
    QVERIFY(troubled.Start({"--listen", troubledListen, "--boards", "2", "--silent"}, 20000));
    Stream(4000);

    // 5. Healthy again, with births.
    troubled.Stop();
    past += Writes(troubled, 4);
    QVERIFY(troubled.Start({"--listen", troubledListen, "--boards", "2"}, 20000));
    for (int i = 0; i < 5; ++i)
        QVERIFY(probe->Publish("homeassistant/status", "online"));
    Stream(4000);
    QVERIFY(probe->WaitFor(Base + "/" + ids[4] + "/status", "online", 60000));
    QVERIFY(probe->WaitFor(Base + "/" + ids[5] + "/status", "online", 60000));
}

void tst_BridgeStorm::storm()
{
    QVERIFY2(broker.Start(), qPrintable(broker.Failure()));
    QVERIFY2(healthy.Start({"--listen", "127.0.3.1:0", "--boards", "4"}, 20000),
             qPrintable(healthy.Failure()));
    QVERIFY2(troubled.Start({"--listen", "127.0.4.1:0", "--boards", "2"}, 20000),
             qPrintable(troubled.Failure()));
    QVERIFY(healthy.WaitForLineCount("listening on ", 4, 20000));
    QVERIFY(troubled.WaitForLineCount("listening on ", 2, 20000));
    QVERIFY(healthy.WaitForLineCount("mac ", 4, 20000));
    QVERIFY(troubled.WaitForLineCount("mac ", 2, 20000));
    for (const QString& mac :
         LinesStarting(healthy.Lines(), "mac ", 4) + LinesStarting(troubled.Lines(), "mac ", 4))
        ids.append(mac.left(17).remove(':'));
    // Each restart listens where the boards were before.
    const QStringList troubledAddresses = LinesStarting(troubled.Lines(), "listening on ", 13);
    troubledListen = troubledAddresses.value(0);
    QCOMPARE(ids.size(), 6);

    probe = std::make_unique<TMqttProbe>();
    QVERIFY(probe->Connect(broker.Port(), {Base + "/#"}));
    TBridgeProcess program;
    bridge = &program;
    QVERIFY(program.Start(QStringList{"--broker", QStringLiteral("127.0.0.1:%1").arg(broker.Port()),
                                      "--poll", "500", "--watchdog", "1000", "--client-id",
                                      "tst-storm"} +
                          LinesStarting(healthy.Lines(), "listening on ", 13) + troubledAddresses));
    for (const QString& id : std::as_const(ids))
        QVERIFY(probe->WaitFor(Base + "/" + id + "/status", "online"));
    const qint64 pid = program.ProcessId();

    // 1. Calm, then the baseline.
    Stream(4000);
    const int descriptors = OpenDescriptors(pid);
    [[maybe_unused]] const long resident = ResidentKiB(pid);

    bool ok = false;
    const int rounds = qMax(1, qEnvironmentVariableIntValue("KVQ_STORM_ROUNDS", &ok));
    for (int round = 0; round < rounds; ++round) {
        Round();
        if (QTest::currentTestFailed())
            return;
        if (rounds > 1)
            qInfo("round %d: %lld commands, RSS %ld KiB, %d descriptors", round + 1,
                  qlonglong(sent.size()), ResidentKiB(pid), OpenDescriptors(pid));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(Unanswered().isEmpty(), qPrintable(Unanswered().join(' ')), 60000);
    qInfo("%lld commands, all answered", qlonglong(sent.size()));
    // What the bridge holds is what it held in calm: descriptors exactly
    // (the same boards are connected), memory within 10 %. (Under the
    // address sanitizer freed memory stays in quarantine.)
    QTRY_COMPARE_WITH_TIMEOUT(OpenDescriptors(pid), descriptors, 20000);
#ifndef __SANITIZE_ADDRESS__
    const long now = ResidentKiB(pid);
    QVERIFY2(now <= resident * 11 / 10, qPrintable(QStringLiteral("RSS %1 KiB after the storm, "
                                                                  "%2 KiB in calm")
                                                       .arg(now)
                                                       .arg(resident)));
#endif
    for (const QString& line : QStringList(healthy.Lines()))
        QVERIFY2(!line.startsWith("watchdog tripped"), qPrintable(line));
    QCOMPARE(program.Terminate(), 0);
}

QTEST_GUILESS_MAIN(tst_BridgeStorm)
#include "tst_bridge_storm.moc"
