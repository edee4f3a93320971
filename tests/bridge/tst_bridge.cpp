// kvq-bridge as a whole process, with a real Mosquitto broker on loopback,
// real board emulators and an MQTT client of the test's own: the retained
// state, commands checked on the boards, boards and the broker going away
// and coming back, refused commands, a clean stop and discovery clean-up.
#include "board_readback.h"
#include "bridge_process.h"
#include "broker_process.h"
#include "emulator_process.h"
#include "mqtt_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{

const QString Base = QStringLiteral("kvq7720");

QJsonObject ParseObject(const QByteArray& payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

// The board's outputs read back over Modbus, -1 when it cannot be read.
int BoardOutputs(TEmulatorProcess& board)
{
    TBoardSnapshot snapshot;
    return ReadBoard(board.Host(), board.Port(), &snapshot) ? snapshot.outputs : -1;
}

} // namespace

class tst_Bridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void retainedState();
    void discoveryMessages();
    void commands_data();
    void commands();
    void changeByAnotherClient();
    void boardOfflineAndBack();
    void brokerRestart();
    void badCommands_data();
    void badCommands();
    void cleanStop();
    void homeAssistantRestart();
    void boardLeftConfiguration();
    void watchdogFallsSafe();
    void password_data();
    void password();
    void badArguments_data();
    void badArguments();

private:
    // Starts `count` emulators and the bridge on them, and a probe that
    // saw every board online.
    bool StartBridge(int count, const QStringList& extra = {});
    QString Topic(int board, const QString& level) const;
    // Publishes a command and waits until the board printed the write.
    bool Command(int board, const QString& level, const QByteArray& payload);

    std::unique_ptr<TBrokerProcess> broker;
    std::vector<std::unique_ptr<TEmulatorProcess>> boards;
    QStringList ids; // each board's id, from the MAC the emulator prints
    std::unique_ptr<TBridgeProcess> bridge;
    std::unique_ptr<TMqttProbe> probe;
};

void tst_Bridge::initTestCase()
{
    TBridgeProcess program;
    QVERIFY2(QFileInfo(program.ProgramPath()).isExecutable(), qPrintable(program.ProgramPath()));
}

void tst_Bridge::init()
{
    broker = std::make_unique<TBrokerProcess>();
    QVERIFY2(broker->Start(), qPrintable(broker->Failure()));
}

void tst_Bridge::cleanup()
{
    probe.reset();
    bridge.reset();
    boards.clear();
    ids.clear();
    broker.reset();
}

bool tst_Bridge::StartBridge(int count, const QStringList& extra)
{
    QStringList arguments{"--broker",    QStringLiteral("127.0.0.1:%1").arg(broker->Port()),
                          "--poll",      "100",
                          "--client-id", "tst-bridge"};
    arguments += extra;
    for (int i = 0; i < count; ++i) {
        // A MAC of its own: the emulator's default comes from the port's low
        // byte, which two boards may share.
        const QString mac = QStringLiteral("02:4b:56:00:01:%1").arg(i + 1, 2, 10, QChar('0'));
        boards.push_back(std::make_unique<TEmulatorProcess>());
        TEmulatorProcess& board = *boards.back();
        if (!board.Start({"--mac", mac})) {
            qWarning("emulator: %s", qPrintable(board.Failure()));
            return false;
        }
        ids.append(QString(mac).remove(':'));
        arguments.append(board.Address());
    }
    probe = std::make_unique<TMqttProbe>();
    if (!probe->Connect(broker->Port(), {Base + "/#", "homeassistant/#"}))
        return false;
    bridge = std::make_unique<TBridgeProcess>();
    if (!bridge->Start(arguments))
        return false;
    for (int i = 0; i < count; ++i)
        if (!probe->WaitFor(Topic(i, "status"), "online")) {
            qWarning("board %d not online: %s\n%s", i, qPrintable(bridge->Lines().join('\n')),
                     qPrintable(bridge->ErrorOutput()));
            return false;
        }
    return true;
}

QString tst_Bridge::Topic(int board, const QString& level) const
{
    return Base + "/" + ids.at(board) + "/" + level;
}

bool tst_Bridge::Command(int board, const QString& level, const QByteArray& payload)
{
    const int writes = boards.at(board)->CountLines(QStringLiteral("outputs "));
    return probe->Publish(Topic(board, level), payload) &&
           boards.at(board)->WaitForLineCount(QStringLiteral("outputs "), writes + 1, 20000);
}

void tst_Bridge::retainedState()
{
    QVERIFY(StartBridge(3));
    // A client that comes later gets everything from the retained messages.
    TMqttProbe late;
    QVERIFY(late.Connect(broker->Port(), {Base + "/#"}));
    QVERIFY(late.WaitFor(Base + "/bridge/status", "online"));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(late.WaitFor(Topic(i, "status"), "online"));
        QVERIFY(late.WaitFor(Topic(i, "outputs"), "0xFF"));
        for (int n = 0; n < 8; ++n)
            QVERIFY2(late.WaitFor(Topic(i, QStringLiteral("output/%1").arg(n)), "OFF"),
                     qPrintable(late.Dump()));
        QVERIFY(late.WaitForCount(Topic(i, "info"), 1));
        const QList<TProbeMessage> info = late.Messages(Topic(i, "info"));
        QVERIFY(info.first().retained);
        const QJsonObject object = ParseObject(info.first().payload);
        QCOMPARE(object.value("host").toString(), boards[i]->Address());
        QCOMPARE(object.value("product").toInt(), 30496);
        QCOMPARE(object.value("version").toInt(), 2);
        QCOMPARE(object.value("mac").toString(), QStringLiteral("02:4b:56:00:01:0%1").arg(i + 1));
        QCOMPARE(ids[i], QStringLiteral("024b5600010%1").arg(i + 1));
        QCOMPARE(object.value("ip").toString(), QString("127.0.0.1"));
        QCOMPARE(object.value("outputs").toInt(), 255);
        QVERIFY(object.contains("uptime_s"));
        QVERIFY(late.Messages(Topic(i, "outputs")).first().retained);
    }
    QVERIFY(bridge->WaitForLine("board 127.0.0.1:", 3));
}

void tst_Bridge::discoveryMessages()
{
    QVERIFY(StartBridge(3));
    for (int i = 0; i < 3; ++i)
        for (int n = 0; n < 8; ++n) {
            const QString topic =
                QStringLiteral("homeassistant/switch/kvq7720_%1_%2/config").arg(ids[i]).arg(n);
            QVERIFY2(probe->WaitForCount(topic, 1), qPrintable(probe->Dump()));
            const QJsonObject object = ParseObject(probe->Messages(topic).last().payload);
            QVERIFY2(!object.isEmpty(), qPrintable(probe->Latest(topic)));
            const QString state = Base + "/" + ids[i] + QStringLiteral("/output/%1").arg(n);
            QCOMPARE(object.value("unique_id").toString(),
                     QStringLiteral("kvq7720_%1_%2").arg(ids[i]).arg(n));
            QCOMPARE(object.value("name").toString(), QStringLiteral("IDO %1").arg(n));
            QCOMPARE(object.value("state_topic").toString(), state);
            QCOMPARE(object.value("command_topic").toString(), state + "/set");
            QCOMPARE(object.value("payload_on").toString(), QString("ON"));
            QCOMPARE(object.value("payload_off").toString(), QString("OFF"));
            const QJsonArray availability = object.value("availability").toArray();
            QCOMPARE(availability.size(), 2);
            QCOMPARE(availability[0].toObject().value("topic").toString(),
                     QString("kvq7720/bridge/status"));
            QCOMPARE(availability[1].toObject().value("topic").toString(),
                     Base + "/" + ids[i] + "/status");
            QCOMPARE(object.value("availability_mode").toString(), QString("all"));
            const QJsonObject device = object.value("device").toObject();
            QCOMPARE(device.value("identifiers").toArray(),
                     QJsonArray({QStringLiteral("kvq7720_") + ids[i]}));
            QCOMPARE(device.value("model").toString(), QString("KVQ-7720"));
            QVERIFY(!device.value("name").toString().isEmpty());
            const QString mac = QStringLiteral("02:4b:56:00:01:0%1").arg(i + 1);
            QCOMPARE(device.value("connections").toArray(),
                     QJsonArray({QJsonArray({QStringLiteral("mac"), mac})}));
        }
}

void tst_Bridge::commands_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("after");
    QTest::newRow("outputs hex") << 0xFF << "outputs/set" << QByteArray("0x7E") << 0x7E;
    QTest::newRow("outputs binary") << 0xFF << "outputs/set" << QByteArray("0b01111110") << 0x7E;
    QTest::newRow("outputs decimal") << 0xFF << "outputs/set" << QByteArray("126") << 0x7E;
    QTest::newRow("output 0 ON") << 0xFF << "output/0/set" << QByteArray("ON") << 0xFE;
    QTest::newRow("output 7 ON") << 0xFF << "output/7/set" << QByteArray("ON") << 0x7F;
    QTest::newRow("output 3 OFF") << 0x00 << "output/3/set" << QByteArray("OFF") << 0x08;
    QTest::newRow("output 1 TOGGLE on") << 0x7E << "output/1/set" << QByteArray("TOGGLE") << 0x7C;
    QTest::newRow("output 0 TOGGLE off") << 0x7E << "output/0/set" << QByteArray("TOGGLE") << 0x7F;
}

void tst_Bridge::commands()
{
    QFETCH(int, before);
    QFETCH(QString, level);
    QFETCH(QByteArray, payload);
    QFETCH(int, after);
    QVERIFY(StartBridge(1));
    QString why;
    const int writes = boards[0]->CountLines("outputs ");
    QVERIFY2(WriteBoardOutputs(boards[0]->Host(), boards[0]->Port(), quint8(before), &why),
             qPrintable(why));
    QVERIFY(boards[0]->WaitForLineCount("outputs ", writes + 1));
    // The bridge saw the starting byte before the command comes.
    QVERIFY(probe->WaitFor(Topic(0, "outputs"), QString::asprintf("0x%02X", before).toLatin1()));
    QVERIFY(Command(0, level, payload));
    QCOMPARE(BoardOutputs(*boards[0]), after);
    QVERIFY2(probe->WaitFor(Topic(0, "outputs"), QString::asprintf("0x%02X", after).toLatin1()),
             qPrintable(probe->Dump()));
    QVERIFY(probe->Messages(Topic(0, "error")).isEmpty());
}

void tst_Bridge::changeByAnotherClient()
{
    QVERIFY(StartBridge(2));
    QString why;
    QVERIFY2(WriteBoardOutputs(boards[1]->Host(), boards[1]->Port(), 0x5A, &why), qPrintable(why));
    QVERIFY(probe->WaitFor(Topic(1, "outputs"), "0x5A"));
    QCOMPARE(probe->Latest(Topic(1, "output/0")), QByteArray("ON"));
    QCOMPARE(probe->Latest(Topic(1, "output/1")), QByteArray("OFF"));
    QCOMPARE(probe->Latest(Topic(1, "output/2")), QByteArray("ON"));
    QCOMPARE(probe->Latest(Topic(1, "output/7")), QByteArray("ON"));
    // The other board is untouched.
    QCOMPARE(probe->Latest(Topic(0, "outputs")), QByteArray("0xFF"));
}

void tst_Bridge::boardOfflineAndBack()
{
    QVERIFY(StartBridge(2));
    boards[0]->Stop();
    QVERIFY(probe->WaitFor(Topic(0, "status"), "offline"));
    QVERIFY(bridge->WaitForLine("board " + boards[0]->Address() + " (" + ids[0] + ") offline"));
    QVERIFY(boards[0]->Restart());
    QVERIFY(probe->WaitFor(Topic(0, "status"), "online"));
    QVERIFY(Command(0, "outputs/set", "0x3C"));
    QCOMPARE(BoardOutputs(*boards[0]), 0x3C);
    // The other board went on all the time.
    QVERIFY(probe->WaitFor(Topic(1, "status"), "online"));
    QCOMPARE(probe->Messages(Topic(1, "status")).first().payload, QByteArray("online"));
}

void tst_Bridge::brokerRestart()
{
    QVERIFY(StartBridge(1));
    probe.reset();
    broker->Stop();
    QVERIFY(bridge->WaitForLine("broker lost"));
    QVERIFY2(broker->Start(), qPrintable(broker->Failure()));
    QVERIFY2(bridge->WaitForLine("broker connected", 2, 60000),
             qPrintable(bridge->Lines().join('\n')));
    // The new broker kept nothing: what a client sees was published again.
    probe = std::make_unique<TMqttProbe>();
    QVERIFY(probe->Connect(broker->Port(), {Base + "/#", "homeassistant/#"}));
    QVERIFY(probe->WaitFor(Base + "/bridge/status", "online"));
    QVERIFY(probe->WaitFor(Topic(0, "status"), "online"));
    QVERIFY(probe->WaitFor(Topic(0, "outputs"), "0xFF"));
    QVERIFY(probe->WaitForCount(
        QStringLiteral("homeassistant/switch/kvq7720_%1_7/config").arg(ids[0]), 1));
    QVERIFY(Command(0, "output/2/set", "ON"));
    QCOMPARE(BoardOutputs(*boards[0]), 0xFB);
}

void tst_Bridge::badCommands_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown level")
        << "outputz/set" << QByteArray("0x00")
        << "unknown command topic level \"outputz\": use outputs/set or output/<n>/set";
    QTest::newRow("output 8") << "output/8/set" << QByteArray("ON")
                              << "\"8\" is not an output: give 0..7";
    QTest::newRow("0x100") << "outputs/set" << QByteArray("0x100")
                           << "\"0x100\" is not a byte: give 0..255 as hex 0x7E, binary "
                              "0b01111110 or decimal 126";
    QTest::newRow("on") << "output/1/set" << QByteArray("on")
                        << "\"on\" is not an output command: give ON, OFF or TOGGLE";
    QTest::newRow("empty") << "outputs/set" << QByteArray() << "empty payload";
    QTest::newRow("10 kB") << "outputs/set" << QByteArray(10240, '1')
                           << "payload of 10240 bytes; a command has at most 64";
}

void tst_Bridge::badCommands()
{
    QFETCH(QString, level);
    QFETCH(QByteArray, payload);
    QFETCH(QString, text);
    QVERIFY(StartBridge(1));
    const int writes = boards[0]->CountLines("outputs ");
    QVERIFY(probe->Publish(Topic(0, level), payload));
    QVERIFY(probe->WaitForCount(Topic(0, "error"), 1));
    const TProbeMessage error = probe->Messages(Topic(0, "error")).first();
    QVERIFY(!error.retained);
    const QJsonObject object = ParseObject(error.payload);
    QCOMPARE(object.value("topic").toString(), Topic(0, level));
    QCOMPARE(object.value("payload").toString(),
             payload.size() > 64 ? QString(payload.left(64) + "...") : QString(payload));
    QCOMPARE(object.value("error").toString(), QString("EINVAL"));
    QCOMPARE(object.value("text").toString(), text);
    QVERIFY(bridge->WaitForLine("refused " + Topic(0, level) + ": EINVAL: " + text));
    // A good command after it is the only write the board sees.
    QVERIFY(Command(0, "outputs/set", "0x55"));
    QCOMPARE(boards[0]->CountLines("outputs "), writes + 1);
    QCOMPARE(BoardOutputs(*boards[0]), 0x55);
    QVERIFY(bridge->IsRunning());
    QCOMPARE(probe->Messages(Topic(0, "error")).size(), 1);
}

void tst_Bridge::cleanStop()
{
    QVERIFY(StartBridge(2));
    const int status = bridge->Terminate();
    QVERIFY2(status == 0, qPrintable(QString::number(status) + ": " + bridge->ErrorOutput()));
    // Retained, so a client that comes later learns it too.
    TMqttProbe late;
    QVERIFY(late.Connect(broker->Port(), {Base + "/#"}));
    QVERIFY(late.WaitFor(Base + "/bridge/status", "offline"));
    QVERIFY(late.WaitFor(Topic(0, "status"), "offline"));
    QVERIFY(late.WaitFor(Topic(1, "status"), "offline"));
    QVERIFY(bridge->Lines().contains("stopping on SIGTERM"));
}

void tst_Bridge::homeAssistantRestart()
{
    QVERIFY(StartBridge(1));
    const QString config = QStringLiteral("homeassistant/switch/kvq7720_%1_0/config").arg(ids[0]);
    QVERIFY(probe->WaitForCount(config, 1));
    const int before = int(probe->Messages(config).size());
    const int statusBefore = int(probe->Messages(Topic(0, "status")).size());
    QVERIFY(probe->Publish("homeassistant/status", "online"));
    QVERIFY(probe->WaitForCount(config, before + 1));
    QVERIFY(probe->WaitForCount(Topic(0, "status"), statusBefore + 1));
    QCOMPARE(probe->Latest(Topic(0, "status")), QByteArray("online"));
}

void tst_Bridge::boardLeftConfiguration()
{
    QVERIFY(StartBridge(3));
    QCOMPARE(bridge->Terminate(), 0);
    // The same bridge again without board 1, while board 0, still listed,
    // does not answer: its messages must stay.
    boards[0]->Stop();
    TBridgeProcess again;
    QVERIFY(again.Start({"--broker", QStringLiteral("127.0.0.1:%1").arg(broker->Port()), "--poll",
                         "100", "--client-id", "tst-bridge", boards[0]->Address(),
                         boards[2]->Address()}));
    const QString gone = QStringLiteral("homeassistant/switch/kvq7720_%1_").arg(ids[1]);
    for (int n = 0; n < 8; ++n)
        QVERIFY2(probe->WaitFor(gone + QString::number(n) + "/config", ""),
                 qPrintable(again.Lines().join('\n')));
    QVERIFY(probe->WaitFor(Topic(1, "status"), ""));
    QVERIFY(again.WaitForLine("board " + ids[1] + " left the configuration"));
    // A refused command to board 2 is answered after every retained message
    // the bridge was handed before it, board 0's included.
    QVERIFY(again.WaitForLine("board " + boards[2]->Address() + " online as"));
    QVERIFY(probe->Publish(Topic(2, "output/9/set"), "ON"));
    QVERIFY(probe->WaitForCount(Topic(2, "error"), 1));
    for (int n = 0; n < 8; ++n) {
        const QString kept =
            QStringLiteral("homeassistant/switch/kvq7720_%1_%2/config").arg(ids[0]).arg(n);
        for (const TProbeMessage& message : probe->Messages(kept))
            QVERIFY2(!message.payload.isEmpty(), qPrintable(kept));
    }
    for (const TProbeMessage& message : probe->Messages(Topic(0, "status")))
        QVERIFY(!message.payload.isEmpty());
    QCOMPARE(again.Terminate(), 0);
}

void tst_Bridge::watchdogFallsSafe()
{
    QVERIFY(StartBridge(1, {"--watchdog", "1000"}));
    QVERIFY(boards[0]->WaitForLine("watchdog 1000 ms, safe outputs 0xFF"));
    QVERIFY(Command(0, "outputs/set", "0x00"));
    bridge->Kill();
    QVERIFY(boards[0]->WaitForLine("watchdog tripped: outputs 0xFF", 20000));
    QCOMPARE(BoardOutputs(*boards[0]), 0xFF);
    // The broker tells the bridge is gone (its last will).
    QVERIFY(probe->WaitFor(Base + "/bridge/status", "offline", 60000));
}

void tst_Bridge::password_data()
{
    QTest::addColumn<QByteArray>("fileText");
    QTest::addColumn<QString>("line");
    QTest::newRow("right") << QByteArray("s3cret pass\n") << "broker connected 127.0.0.1:";
    QTest::newRow("wrong") << QByteArray("s3cret\n")
                           << "broker refused the connection: Connection Refused: not authorised.";
}

void tst_Bridge::password()
{
    QFETCH(QByteArray, fileText);
    QFETCH(QString, line);
    QVERIFY(broker->RequirePassword("kvq", "s3cret pass"));
    QVERIFY2(broker->Start(), qPrintable(broker->Failure()));
    TEmulatorProcess board;
    QVERIFY(board.Start());
    QTemporaryDir folder;
    const QString passwordFile = folder.filePath("password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fileText);
    file.close();
    TBridgeProcess program;
    QVERIFY(program.Start({"--broker", QStringLiteral("127.0.0.1:%1").arg(broker->Port()),
                           "--username", "kvq", "--password-file", passwordFile, board.Address()}));
    QVERIFY2(program.WaitForLine(line), qPrintable(program.Lines().join('\n')));
    QCOMPARE(program.Terminate(), 0);
}

void tst_Bridge::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("no boards") << QStringList()
                               << "kvq-bridge: no boards: give at least one "
                                  "BOARD or a [[board]] in the configuration";
    QTest::newRow("poll too short")
        << QStringList{"--poll", "99", "127.0.0.1"}
        << "kvq-bridge: --poll: \"99\" is not a time in milliseconds from 100 to 60000";
    QTest::newRow("watchdog under two polls")
        << QStringList{"--watchdog", "500", "127.0.0.1"}
        << "kvq-bridge: the watchdog (500 ms) must be at least two poll intervals (1000 ms)";
    QTest::newRow("bad board") << QStringList{"127.0.0.1:0"}
                               << "kvq-bridge: BOARD: \"127.0.0.1:0\" is not a board address: "
                                  "give HOST or HOST:PORT, as 127.0.0.1:1502";
    QTest::newRow("bad broker") << QStringList{"--broker", ":1883", "127.0.0.1"}
                                << "kvq-bridge: --broker: \":1883\" is not a broker address: give "
                                   "HOST or HOST:PORT, as 127.0.0.1:1883";
    QTest::newRow("wildcard base") << QStringList{"--base", "a/+", "127.0.0.1"}
                                   << "kvq-bridge: --base: \"a/+\" is not a topic prefix: give "
                                      "levels without '+', '#' or empty levels, as kvq7720";
    QTest::newRow("password on the command line")
        << QStringList{"--password", "x", "127.0.0.1"}
        << "The following argument was not expected: --password";
    QTest::newRow("missing configuration")
        << QStringList{"--config", "/nonexistent/kvq-bridge.toml"}
        << "kvq-bridge: /nonexistent/kvq-bridge.toml: cannot read the configuration file";
}

void tst_Bridge::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    TBridgeProcess program;
    QVERIFY(program.Start(arguments));
    QCOMPARE(program.WaitForExit(), 2);
    QVERIFY2(program.ErrorOutput().contains(error), qPrintable(program.ErrorOutput()));
    QVERIFY(program.Lines().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Bridge)
#include "tst_bridge.moc"
