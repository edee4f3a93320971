#include "board_highlight.h"
#include "board_readback.h"
#include "emulator_process.h"
#include "help_form.h"
#include "loopback_port.h"
#include "main_form.h"
#include "message_box_recorder.h"
#include "popup_form.h"
#include "radio_panel.h"
#include "setup_supporter.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <optional>

namespace
{

const char* const Instructions =
    "Here you can connect to a device and change its network settings. Before you can connect, "
    "you may need to change this computer's network settings, as follows:";
const char* const NotFoundLine =
    "libVCETHW.so.1 was not found; it's needed to configure the IP address in this setup program, "
    "and to run the sample.";

// The settings window started and its IP popup opened, as a user would.
struct Session {
    TMainForm form;
    explicit Session(const QString& library = builtLibrary()) : form(library) {}

    // By its full path: a sanitizer's dlopen does not search the test's run path.
    static QString builtLibrary()
    {
        return qEnvironmentVariable("GUIDE_BIN_DIR") + "/" + TNetLibrary::PlatformFileName();
    }

    bool open()
    {
        form.resize(873, 751);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form) ||
            !QTest::qWaitFor([&] { return form.StartupDone(); }))
            return false;
        form.IPHighlight->Click();
        return form.IPPanel->Memo() != nullptr;
    }

    QString memo() const { return form.IPPanel->Memo()->toPlainText(); }

    QString helpText() const
    {
        return form.SetSup->HelpForm()->findChild<QTextEdit*>("HelpRich")->toPlainText();
    }

    void connectTo(const QString& address)
    {
        form.IPEdit->setText(address);
        QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    }

    void change(const QString& ip, const QString& mask, const QString& gateway)
    {
        form.IPEdit->setText(ip);
        form.SubnetEdit->setText(mask);
        form.GatewayEdit->setText(gateway);
        QTest::mouseClick(form.ChangeNetButton, Qt::LeftButton);
    }
};

QString connectedText(const QString& address)
{
    return "Connected to " + address +
           ". Change the device's IP address, subnet mask, and/or gateway IP address above, and "
           "click Change to change it on the device.";
}

} // namespace

class tst_SettingsNetwork : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void instructionsFirst();
    void connectAndChangeMovesBoard();
    void refusedConnection();
    void reconnectClosesEarlierConnection();
    void refusedChangeKeepsConnection_data();
    void refusedChangeKeepsConnection();
    void malformedAddressReachesLibraryAsTyped_data();
    void malformedAddressReachesLibraryAsTyped();
    void withoutLibrary_data();
    void withoutLibrary();
    void loadsBySoname();

private:
    TEmulatorProcess board;
    std::optional<TMessageBoxRecorder> boxes;
};

void tst_SettingsNetwork::init()
{
    boxes.emplace();
    QVERIFY2(board.Start(), qPrintable(board.Failure()));
}

void tst_SettingsNetwork::cleanup()
{
    board.Stop();
    // Library failures show in the memo, never in a message box.
    QVERIFY(boxes->Requests().isEmpty());
    boxes.reset();
}

void tst_SettingsNetwork::instructionsFirst()
{
    Session s;
    QVERIFY(s.open());
    const QStringList lines = s.memo().split('\n');
    QCOMPARE(lines.size(), 13);
    QCOMPARE(lines.first(), QString(Instructions));
    QCOMPARE(lines[1], QString());
    QVERIFY(lines.last().startsWith("* Go back to the properties"));
    QVERIFY(s.form.ConnectButton->isEnabled());
    QVERIFY(!s.form.ChangeNetButton->isEnabled());
    QVERIFY(!s.helpText().contains("was not found"));
    // Two empty lines follow the supporter's own text, and nothing else.
    QVERIFY2(QRegularExpression("desire\\.\n{3,4}$").match(s.helpText()).hasMatch(),
             qPrintable(s.helpText().right(20)));
}

void tst_SettingsNetwork::connectAndChangeMovesBoard()
{
    Session s;
    QVERIFY(s.open());
    const QString address = board.Address();
    s.connectTo(address);
    QCOMPARE(s.memo(), connectedText(address));
    QVERIFY(s.form.DeviceHandle() != 0);
    QVERIFY(s.form.ChangeNetButton->isEnabled());

    const uint32_t handle = s.form.DeviceHandle();
    s.change("127.0.0.2", "255.0.0.0", "127.0.0.1");
    QCOMPARE(
        s.memo(),
        QString("Device's network settings changed. In a moment, you can connect to it there."));
    QCOMPARE(s.form.DeviceHandle(), 0u);
    QVERIFY(!s.form.ChangeNetButton->isEnabled());
    QVERIFY(board.WaitForLine("listening on 127.0.0.2:"));
    // The program closed its connection: the board holds none.
    QVERIFY(board.WaitForLine("connection closed from "));
    QTRY_COMPARE(board.OpenConnections(), 0);
    // The board drops its clients when it moves anyway; that the program
    // closed its side shows in the library, which no longer knows the handle.
    QCOMPARE(s.form.NetLibrary().Entries().ChangeNetworking(handle, "127.0.0.3", "255.0.0.0",
                                                            "127.0.0.1"),
             uint32_t(EBADF));

    // The next Connect uses the address now in the IP field.
    const QString moved = QString("127.0.0.2:%1").arg(board.Port());
    s.connectTo(moved);
    QCOMPARE(s.memo(), connectedText(moved));
    QVERIFY(s.form.ChangeNetButton->isEnabled());
}

void tst_SettingsNetwork::refusedConnection()
{
    Session s;
    QVERIFY(s.open());
    const QString address = QString("127.0.0.1:%1").arg(ClosedLoopbackPort());
    s.connectTo(address);
    QCOMPARE(s.memo(), "Error 111 connecting to " + address + ".");
    QCOMPARE(s.form.DeviceHandle(), 0u);
    QVERIFY(!s.form.ChangeNetButton->isEnabled());
    QVERIFY(s.form.ConnectButton->isEnabled());
}

void tst_SettingsNetwork::reconnectClosesEarlierConnection()
{
    Session s;
    QVERIFY(s.open());
    s.connectTo(board.Address());
    const uint32_t first = s.form.DeviceHandle();
    QVERIFY(first != 0);
    QTRY_COMPARE(board.OpenConnections(), 1);
    s.connectTo(board.Address());
    QVERIFY(s.form.DeviceHandle() != 0);
    QVERIFY(s.form.DeviceHandle() != first);
    QCOMPARE(s.memo(), connectedText(board.Address()));
    // The board saw the first connection end: one open, one closed.
    QVERIFY(board.WaitForLine("connection closed from "));
    QTRY_COMPARE(board.OpenConnections(), 1);
}

void tst_SettingsNetwork::refusedChangeKeepsConnection_data()
{
    QTest::addColumn<QStringList>("boardOptions");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("said");
    const QString invalid = "Error 22 changing the device's IP address.";
    QTest::newRow("gateway outside subnet") << QStringList() << "127.0.0.2"
                                            << "255.255.255.0"
                                            << "127.0.1.1" << invalid;
    QTest::newRow("mask not contiguous") << QStringList() << "127.0.0.2"
                                         << "255.0.255.0"
                                         << "0.0.0.0" << invalid;
    QTest::newRow("malformed ip") << QStringList() << "127.0.0"
                                  << "255.0.0.0"
                                  << "0.0.0.0" << invalid;
    QTest::newRow("empty") << QStringList() << ""
                           << ""
                           << "" << invalid;
    // Good settings, but the board's settings lock is on and its setup
    // window closed: the board refuses them.
    QTest::newRow("settings lock")
        << QStringList{"--lock", "on", "--setup-window", "0"} << "127.0.0.2"
        << "255.0.0.0"
        << "0.0.0.0"
        << "Error 13 changing the device's IP address.";
}

void tst_SettingsNetwork::refusedChangeKeepsConnection()
{
    QFETCH(QStringList, boardOptions);
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, said);
    if (!boardOptions.isEmpty()) {
        board.Stop();
        QVERIFY2(board.Start(boardOptions), qPrintable(board.Failure()));
    }
    Session s;
    QVERIFY(s.open());
    s.connectTo(board.Address());
    const uint32_t handle = s.form.DeviceHandle();
    s.change(ip, mask, gateway);
    QCOMPARE(s.memo(), said);
    QCOMPARE(s.form.DeviceHandle(), handle);
    QVERIFY(s.form.ChangeNetButton->isEnabled());
    // The board kept its address: a new connection still works there.
    s.form.IPEdit->setText(board.Address());
    QTest::mouseClick(s.form.ConnectButton, Qt::LeftButton);
    QCOMPARE(s.memo(), connectedText(board.Address()));
}

void tst_SettingsNetwork::malformedAddressReachesLibraryAsTyped_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces") << "   ";
    QTest::newRow("bad port") << "127.0.0.1:99999";
    QTest::newRow("huge") << QString(100000, 'x');
}

void tst_SettingsNetwork::malformedAddressReachesLibraryAsTyped()
{
    QFETCH(QString, address);
    Session s;
    QVERIFY(s.open());
    s.connectTo(address);
    QCOMPARE(s.memo(), "Error 22 connecting to " + address + ".");
    QCOMPARE(s.form.DeviceHandle(), 0u);
}

void tst_SettingsNetwork::withoutLibrary_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("missing") << "libVCETHW-not-here.so";
    QTest::newRow("without ChangeNetworking")
        << QCoreApplication::applicationDirPath() + "/libvcethw_missing_change.so";
}

void tst_SettingsNetwork::withoutLibrary()
{
    QFETCH(QString, library);
    Session s(library);
    QVERIFY(s.open());
    QVERIFY(!s.form.NetLibrary().Bound());
    QCOMPARE(s.memo(), QString("Once drivers are installed and a device is plugged in, you can "
                               "connect to it and change its network settings here."));
    QVERIFY(!s.form.ConnectButton->isEnabled());
    QVERIFY(!s.form.ChangeNetButton->isEnabled());
    s.form.ConnectButtonClick(); // even if it ran, it would do nothing
    QCOMPARE(s.form.DeviceHandle(), 0u);
    const QString tail =
        QString("desire\\.\n{3,4}") + QRegularExpression::escape(NotFoundLine) + "\n?$";
    QVERIFY2(QRegularExpression(tail).match(s.helpText()).hasMatch(),
             qPrintable(s.helpText().right(150)));
}

// The runtime package ships libVCETHW.so.1 and no libVCETHW.so link, so the
// program asks for the soname; a plain name goes through the loader's search.
void tst_SettingsNetwork::loadsBySoname()
{
    QCOMPARE(TNetLibrary::PlatformFileName(), QString("libVCETHW.so.1"));
    TNetLibrary library;
    QVERIFY(library.Bind("libVCETHW.so.1"));
    Session s(QStringLiteral("libVCETHW.so.1"));
    QVERIFY(s.open());
    QVERIFY(s.form.NetLibrary().Bound());
    QVERIFY(!s.helpText().contains("was not found"));
}

QTEST_MAIN(tst_SettingsNetwork)
#include "tst_settings_network.moc"
