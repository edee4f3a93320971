#include "main_form.h"
#include "network_start.h"
#include "start_options.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QtTest>

class tst_StartOptions : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void help();
    void fillsPanelTexts();
    void keepsPanelTextsWithoutOptions();
    void programRefuses_data();
    void programRefuses();
    void withoutDisplay_data();
    void withoutDisplay();
    void noDisplayText_data();
    void noDisplayText();
};

void tst_StartOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withNetwork");
    QTest::addColumn<int>("result"); // TStartParse
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("message");
    const int run = int(TStartParse::Run);
    const int error = int(TStartParse::Error);
    QTest::newRow("nothing") << QStringList{"settings"} << true << run << ""
                             << ""
                             << ""
                             << "";
    QTest::newRow("all three") << QStringList{"settings", "--address",     "198.51.100.10",
                                              "--mask",   "255.255.255.0", "--gateway",
                                              "0.0.0.0"}
                               << true << run << "198.51.100.10"
                               << "255.255.255.0"
                               << "0.0.0.0"
                               << "";
    QTest::newRow("with port, = form")
        << QStringList{"outpad", "--address=127.0.0.1:1502"} << false << run << "127.0.0.1:1502"
        << ""
        << ""
        << "";
    QTest::newRow("host name") << QStringList{"outpad", "--address", "board-7.plant"} << false
                               << run << "board-7.plant"
                               << ""
                               << ""
                               << "";
    QTest::newRow("bad address")
        << QStringList{"outpad", "--address", "198.51.100"} << false << error << ""
        << ""
        << ""
        << "--address: '198.51.100' is not HOST or HOST:PORT (e.g. 192.168.1.174 or "
           "127.0.0.1:1502)";
    QTest::newRow("port out of range")
        << QStringList{"settings", "--address", "198.51.100.10:70000"} << true << error << ""
        << ""
        << ""
        << "--address: '198.51.100.10:70000' is not HOST or HOST:PORT (e.g. 192.168.1.174 "
           "or 127.0.0.1:1502)";
    QTest::newRow("mask with a hole")
        << QStringList{"settings", "--mask", "255.0.255.0"} << true << error << ""
        << ""
        << ""
        << "--mask: '255.0.255.0' is not a subnet mask (e.g. 255.255.255.0)";
    QTest::newRow("gateway not dotted")
        << QStringList{"settings", "--gateway", "router"} << true << error << ""
        << ""
        << ""
        << "--gateway: 'router' is not a dotted address (e.g. 192.168.1.1, or 0.0.0.0 for none)";
    QTest::newRow("outpad has no mask")
        << QStringList{"outpad", "--mask", "255.255.255.0"} << false << error << ""
        << ""
        << ""
        << "Unknown option 'mask'.";
    QTest::newRow("missing value") << QStringList{"settings", "--address"} << true << error << ""
                                   << ""
                                   << ""
                                   << "Missing value after '--address'.";
    QTest::newRow("stray argument")
        << QStringList{"settings", "198.51.100.10"} << true << error << ""
        << ""
        << ""
        << "unexpected argument '198.51.100.10'";
}

void tst_StartOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withNetwork);
    QFETCH(int, result);
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, message);
    TStartOptions options;
    QString said;
    QCOMPARE(int(ParseStartOptions(arguments, withNetwork, &options, &said)), result);
    QCOMPARE(said, message);
    QCOMPARE(options.Address, address);
    QCOMPARE(options.Mask, mask);
    QCOMPARE(options.Gateway, gateway);
}

void tst_StartOptions::help()
{
    TStartOptions options;
    QString text;
    QCOMPARE(ParseStartOptions({"settings", "--help"}, true, &options, &text), TStartParse::Help);
    QVERIFY2(text.contains("--address <HOST[:PORT]>"), qPrintable(text));
    QVERIFY(text.contains("--gateway <GATEWAY>"));
    QCOMPARE(ParseStartOptions({"outpad", "-h"}, false, &options, &text), TStartParse::Help);
    QVERIFY(!text.contains("--mask"));
}

void tst_StartOptions::fillsPanelTexts()
{
    TMainForm form;
    TStartOptions options;
    options.Address = "198.51.100.10";
    options.Mask = "255.255.255.0";
    options.Gateway = "0.0.0.0";
    FillNetworkTexts(form, options);
    QCOMPARE(form.IPEdit->text(), QStringLiteral("198.51.100.10"));
    QCOMPARE(form.SubnetEdit->text(), QStringLiteral("255.255.255.0"));
    QCOMPARE(form.GatewayEdit->text(), QStringLiteral("0.0.0.0"));
    QCOMPARE(form.DeviceHandle(), 0u); // nothing connects by itself
}

void tst_StartOptions::keepsPanelTextsWithoutOptions()
{
    TMainForm form;
    TStartOptions options;
    options.Address = "127.0.0.1:1502";
    FillNetworkTexts(form, options);
    QCOMPARE(form.IPEdit->text(), QStringLiteral("127.0.0.1:1502"));
    QCOMPARE(form.SubnetEdit->text(), QStringLiteral("255.255.0.0"));
    QCOMPARE(form.GatewayEdit->text(), QStringLiteral("192.168.1.1"));
}

void tst_StartOptions::programRefuses_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("complaint");
    QTest::newRow("settings, bad mask")
        << "settings" << QStringList{"--mask", "255.255.255.1"}
        << QByteArray("settings: --mask: '255.255.255.1' is not a subnet mask (e.g. "
                      "255.255.255.0)\n");
    QTest::newRow("outpad, bad address")
        << "outpad" << QStringList{"--address", "1.2.3.4:0"}
        << QByteArray("outpad: --address: '1.2.3.4:0' is not HOST or HOST:PORT (e.g. "
                      "192.168.1.174 or 127.0.0.1:1502)\n");
}

void tst_StartOptions::programRefuses()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, complaint);
    const QString file = QDir(qEnvironmentVariable("GUIDE_BIN_DIR")).filePath(program);
    QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
    QProcess process;
    process.start(file, arguments);
    // A program that took the arguments would wait for its window to close.
    const bool ended = process.waitForFinished(30000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(ended, "the program started");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QByteArray said = process.readAllStandardError();
    // Qt's own warnings (runtime directory) are not ours to check.
    said = said.mid(said.indexOf(program.toLatin1() + ": "));
    QCOMPARE(said, complaint);
}

void tst_StartOptions::withoutDisplay_data()
{
    // Read before the windowing system is needed: no display at all.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // its start, for the help texts
    QTest::addColumn<QByteArray>("err");
    const QByteArray none;
    QTest::newRow("settings --help") << "settings" << QStringList{"--help"} << 0
                                     << QByteArray("Usage: settings [options]\n") << none;
    QTest::newRow("settings --version")
        << "settings" << QStringList{"--version"} << 0 << QByteArray("settings 1.2\n") << none;
    QTest::newRow("settings, bad address")
        << "settings" << QStringList{"--address", "300.1.1.1"} << 2 << none
        << QByteArray("settings: --address: '300.1.1.1' is not HOST or HOST:PORT (e.g. "
                      "192.168.1.174 or 127.0.0.1:1502)\n");
    QTest::newRow("settings, a word") << "settings" << QStringList{"board"} << 2 << none
                                      << QByteArray("settings: unexpected argument 'board'\n");
    QTest::newRow("settings, good options")
        << "settings" << QStringList{"--address", "127.0.0.1:1502"} << 1 << none
        << QByteArray("settings: no display to open its window on: set DISPLAY (e.g. :0)\n");
    QTest::newRow("settings") << "settings" << QStringList() << 1 << none
                              << QByteArray("settings: no display to open its window on: set "
                                            "DISPLAY (e.g. :0)\n");
    QTest::newRow("outpad -h") << "outpad" << QStringList{"-h"} << 0
                               << QByteArray("Usage: outpad [options]\n") << none;
    QTest::newRow("outpad --version")
        << "outpad" << QStringList{"--version"} << 0 << QByteArray("outpad 1.2\n") << none;
    QTest::newRow("outpad --mask") << "outpad" << QStringList{"--mask", "255.0.0.0"} << 2 << none
                                   << QByteArray("outpad: Unknown option 'mask'.\n");
    QTest::newRow("outpad") << "outpad" << QStringList() << 1 << none
                            << QByteArray("outpad: no display to open its window on: set DISPLAY "
                                          "(e.g. :0)\n");
    QTest::newRow("kvq-finder --help") << "kvq-finder" << QStringList{"--help"} << 0
                                       << QByteArray("Usage: kvq-finder [options]\n") << none;
    QTest::newRow("kvq-finder --version")
        << "kvq-finder" << QStringList{"--version"} << 0 << QByteArray("kvq-finder 1.2\n") << none;
    QTest::newRow("kvq-finder, a word") << "kvq-finder" << QStringList{"boards"} << 2 << none
                                        << QByteArray("kvq-finder: unexpected argument 'boards'\n");
    // It would broadcast as soon as it runs; without a display it never does.
    QTest::newRow("kvq-finder") << "kvq-finder" << QStringList() << 1 << none
                                << QByteArray("kvq-finder: no display to open its window on: set "
                                              "DISPLAY (e.g. :0)\n");
}

void tst_StartOptions::withoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const QString file = QDir(qEnvironmentVariable("GUIDE_BIN_DIR")).filePath(program);
    QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(file, arguments);
    const bool ended = process.waitForFinished(30000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(ended, "the program kept running");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    QCOMPARE(process.readAllStandardError(), err);
    const QByteArray said = process.readAllStandardOutput();
    QCOMPARE(said.left(out.size()), out);
    QCOMPARE(said.isEmpty(), out.isEmpty());
}

void tst_StartOptions::noDisplayText_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("x11");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("text");
    const QString x = "settings: no display to open its window on: set DISPLAY (e.g. :0)";
    const QString w = "settings: no display to open its window on: set WAYLAND_DISPLAY "
                      "(e.g. wayland-0)";
    QTest::newRow("nothing") << ""
                             << ""
                             << "" << x;
    QTest::newRow("X display") << ""
                               << ":0"
                               << ""
                               << "";
    QTest::newRow("Wayland display") << ""
                                     << ""
                                     << "wayland-0"
                                     << "";
    QTest::newRow("xcb without X") << "xcb"
                                   << ""
                                   << "wayland-0" << x;
    QTest::newRow("xcb") << "xcb"
                         << ":1"
                         << ""
                         << "";
    QTest::newRow("wayland without Wayland") << "wayland"
                                             << ":0"
                                             << "" << w;
    QTest::newRow("offscreen") << "offscreen"
                               << ""
                               << ""
                               << "";
    QTest::newRow("vnc with options") << "vnc:size=800x600"
                                      << ""
                                      << ""
                                      << "";
}

void tst_StartOptions::noDisplayText()
{
    QFETCH(QString, platform);
    QFETCH(QString, x11);
    QFETCH(QString, wayland);
    QFETCH(QString, text);
    QCOMPARE(NoDisplayText("settings", platform, x11, wayland), text);
}

QTEST_MAIN(tst_StartOptions)
#include "tst_start_options.moc"
