/*
 * Runs the Outpad window through simulated mouse clicks and keys against an emulated board, and
 * compares what the window shows with what the board reports. A test builds a Window on its stack,
 * opens it, and, where it needs a board, starts the shared emulator before connecting to its
 * address. Progress texts exist only while a click handler blocks, so a paint recorder on the
 * status panel captures them for inspection afterwards. One test instead starts a copy of the
 * built program, to see the loader refuse it. The cleanup after each test stops the board and
 * checks that no message box was asked for.
 */
#include "address_start.h"
#include "board_readback.h"
#include "emulator_process.h"
#include "image_control.h"
#include "loopback_port.h"
#include "main_unit.h"
#include "message_box_recorder.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace
{

// What the status bar looked like each time its panel was painted.
struct TStatusPaint {
    // The panel's text and the button states are read from the widgets when the paint event
    // arrives, so they belong to the same moment.
    QString Text;
    bool ConnectEnabled;
    bool WriteEnabled;
    // Milliseconds on the recorder's own clock, comparable only with other readings of that clock.
    qint64 Ms;
};

// Keeps a history of status texts that the window replaces before a click returns. The test cannot
// look at the window while the handler blocks, but the paint events delivered during the handler
// still pass through this filter.
class TPaintRecorder : public QObject
{
public:
    TPaintRecorder(TForm1& window) : form(window)
    {
        // Started before the filter goes in, so no paint can be stamped by a clock that is not
        // running.
        clock.start();
        form.MainStatusPanel->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            paints.append({form.MainStatusPanel->text(), form.ConnectButton->isEnabled(),
                           form.WriteButton->isEnabled(), clock.elapsed()});
        // False passes the event on, so the panel still paints itself; true would swallow the
        // paint.
        return false;
    }
    // Gives the index of the first paint with exactly this text, or -1. The first one matters
    // because the timing check asks how early the text appeared.
    int find(const QString& text) const
    {
        for (int i = 0; i < paints.size(); ++i)
            if (paints[i].Text == text)
                return i;
        return -1;
    }
    // Held by reference, so the recorder must not outlive the window; the tests declare it after
    // their Window, which destroys it first.
    TForm1& form;
    QElapsedTimer clock;
    QList<TStatusPaint> paints;
};

// The window shown, as the program shows it.
struct Window {
    TForm1 form;
    // Waits until the window system has exposed the window, since paints and window-level clicks
    // depend on that. False means it did not happen in time.
    bool open()
    {
        form.show();
        return QTest::qWaitForWindowExposed(&form);
    }
    // Takes the user's path, address field and then button, rather than calling the handler. The
    // click returns after the handler has run, so the handle already tells the outcome: non-zero
    // means connected.
    bool connectTo(const QString& address)
    {
        form.IPEdit->setText(address);
        QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
        return form.DeviceHandle() != 0;
    }
    // Which images show the plus, as a byte: bit n set = image n shows the plus.
    int plusImages() const
    {
        // Compares pixels, not indexes, so it checks what is really displayed. With images 0 and 7
        // on the plus the result is 0x01 | 0x80 = 0x81. An image that matches neither picture
        // gives -1, which no expected mask equals.
        int mask = 0;
        for (int n = 0; n < 8; ++n)
            if (form.OutImages[n]->Picture().toImage() == form.LevelImages[1].toImage())
                mask |= 1 << n;
            else if (form.OutImages[n]->Picture().toImage() != form.LevelImages[0].toImage())
                return -1;
        return mask;
    }
};

const QString StartText = QStringLiteral("First, enter the device's IP address and click Connect.");

} // namespace

// QtTest calls init and cleanup around every test function and around every data row, so each row
// begins with a stopped board and a new message box recorder.
class tst_Outpad : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startState();
    void levelPictures();
    void layoutFollowsAnchors_data();
    void layoutFollowsAnchors();
    void tabOrder();
    void toggling_data();
    void toggling();
    void connectWriteDisconnect();
    void progressShownWhileBlocking_data();
    void progressShownWhileBlocking();
    void failedConnect_data();
    void failedConnect();
    void writeErrorKeepsConnection_data();
    void writeErrorKeepsConnection();
    void writeNeedsConnection();
    void programNeedsLibrary_data();
    void programNeedsLibrary();
    void startAddress();

private:
    // Starting is left to the tests that need a board; each passes the switches for the behaviour
    // it wants.
    TEmulatorProcess board;
    // Optional so that the recorder's lifetime can follow one test row instead of the whole test
    // object.
    std::optional<TMessageBoxRecorder> boxes;
};

void tst_Outpad::init()
{
    // If the check in cleanup failed, its reset was skipped; emplace then destroys the old
    // recorder before building the new one.
    boxes.emplace();
}

void tst_Outpad::cleanup()
{
    // Stopped here rather than at the end of each test, because a failed check leaves the test
    // function early.
    board.Stop();
    // Library failures show in the status bar, never in a message box.
    QVERIFY(boxes->Requests().isEmpty());
    boxes.reset();
}

void tst_Outpad::startState()
{
    Window w;
    QVERIFY(w.open());
    TForm1& f = w.form;
    QCOMPARE(f.windowTitle(), QString("Outpad"));
    QCOMPARE(f.size(), QSize(489, 129));
    // Centred on the 1024 by 768 screen, halves truncated.
    QCOMPARE(f.pos(), QPoint(267, 319));
    QCOMPARE(f.StatusText(), StartText);
    QCOMPARE(f.DOByteLabel->text(), QString("FF"));
    QCOMPARE(f.DOByte, uint8_t(0xFF));
    QCOMPARE(f.DeviceHandle(), 0u);
    // All eight bits of 0xFF are 1, so no image shows the plus.
    QCOMPARE(w.plusImages(), 0);
    QCOMPARE(f.LegendImageLow->Picture().toImage(), f.FetOffBitmap.toImage());
    QCOMPARE(f.LegendImageHigh->Picture().toImage(), f.FetOnBitmap.toImage());
    QCOMPARE(f.IPEdit->text(), QString("192.168.1.174"));
    QCOMPARE(f.ConnectButton->text(), QString("Connect"));
    QVERIFY(f.ConnectButton->isEnabled());
    QCOMPARE(f.WriteButton->text(), QString("Write"));
    QVERIFY(!f.WriteButton->isEnabled());
    // The index, the Tag and the digit in the object name must agree: the layout test finds the
    // images by that name.
    for (int n = 0; n < 8; ++n) {
        QCOMPARE(f.OutImages[n]->Tag, n);
        QCOMPARE(f.OutImages[n]->objectName(), QString("OutImage%1").arg(n));
    }
}

// Picture 0 is the black ring (bit 1, FET off), picture 1 the red plus.
void tst_Outpad::levelPictures()
{
    TForm1 f;
    QCOMPARE(f.LevelImages.size(), 2);
    const QImage ring = f.FetOffBitmap.toImage();
    const QImage plus = f.FetOnBitmap.toImage();
    QCOMPARE(ring.size(), QSize(24, 24));
    QCOMPARE(plus.size(), QSize(24, 24));
    // The samples tell the two pictures apart: the centre of the plus is red, the centre of the
    // ring is the grey inside it, and x = 5 at half height falls on the ring's black line.
    QCOMPARE(QColor(plus.pixel(12, 12)), QColor(255, 0, 0));
    QCOMPARE(QColor(ring.pixel(12, 12)), QColor(132, 132, 132));
    QCOMPARE(QColor(ring.pixel(5, 12)), QColor(0, 0, 0));
}

// Every row names one control by its object name. The text and alignment columns are compared only
// for controls that are a QLabel, so the other rows carry an empty text and 0 there.
void tst_Outpad::layoutFollowsAnchors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<bool>("right"); // keeps its distance to the right edge
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    const int centred = Qt::AlignHCenter | Qt::AlignTop;
    const int both = Qt::AlignCenter;
    const int vertically = Qt::AlignLeft | Qt::AlignVCenter;
    QTest::newRow("IPLabel") << "IPLabel" << QRect(0, 8, 113, 17) << false << "Device IP Address"
                             << centred;
    QTest::newRow("IPEdit") << "IPEdit" << QRect(8, 24, 97, 21) << false << "" << 0;
    QTest::newRow("ConnectButton") << "ConnectButton" << QRect(8, 48, 97, 25) << false << "" << 0;
    QTest::newRow("Label9") << "Label9" << QRect(144, 0, 249, 17) << false << "DO As Bits"
                            << centred;
    // Labels and images share a pitch of 32 pixels, so number 3 starts at x = 144 + 96 = 240 in
    // both rows.
    for (int n = 0; n < 8; ++n) {
        const QString label = QString("Label%1").arg(n);
        QTest::newRow(qPrintable(label))
            << label << QRect(144 + 32 * n, 16, 25, 17) << false << QString::number(n) << both;
        const QString image = QString("OutImage%1").arg(n);
        QTest::newRow(qPrintable(image))
            << image << QRect(144 + 32 * n, 40, 24, 24) << false << "" << 0;
    }
    QTest::newRow("Label8") << "Label8" << QRect(400, 8, 89, 17) << true << "DO As Byte" << centred;
    QTest::newRow("DOByteLabel") << "DOByteLabel" << QRect(432, 24, 25, 17) << true << "FF"
                                 << centred;
    QTest::newRow("WriteButton") << "WriteButton" << QRect(408, 40, 73, 33) << true << "" << 0;
    QTest::newRow("LegendImageLow") << "LegendImageLow" << QRect(8, 80, 24, 24) << false << "" << 0;
    QTest::newRow("Label10") << "Label10" << QRect(40, 80, 105, 25) << false << "means FET is off."
                             << vertically;
    QTest::newRow("LegendImageHigh")
        << "LegendImageHigh" << QRect(144, 80, 24, 24) << false << "" << 0;
    QTest::newRow("Label11") << "Label11" << QRect(176, 80, 105, 25) << false << "means FET is on."
                             << vertically;
}

void tst_Outpad::layoutFollowsAnchors()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(bool, right);
    QFETCH(QString, text);
    QFETCH(int, alignment);
    Window w;
    QVERIFY(w.open());
    // Looks the control up by object name, so renaming one in the form makes the null check below
    // fail.
    auto* control = w.form.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), bounds);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(int(label->alignment()), alignment);
    }
    // The status bar spans the bottom edge at any size.
    QCOMPARE(w.form.MainStatus->geometry(), QRect(0, 110, 489, 19));

    // The window grows from 489 by 129 to 600 by 200, that is by 111 and 71. The status bar's top
    // moves from 110 to 181, and a control tied to the right edge shifts by 111: WriteButton goes
    // from x = 408 to 519. The others must stay put.
    w.form.resize(600, 200);
    // Retried because the resize may reach the layout only after events are processed; once the
    // bar has moved, the control can be compared directly.
    QTRY_COMPARE(w.form.MainStatus->geometry(), QRect(0, 181, 600, 19));
    QCOMPARE(control->geometry(), right ? bounds.translated(111, 0) : bounds);
}

void tst_Outpad::tabOrder()
{
    Window w;
    QVERIFY(w.open());
    // Keyboard focus is only meaningful in an active window, so the test waits for activation
    // before it sends Tab.
    w.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    // Tab skips disabled widgets, and Write is disabled without a connection; enabling it by hand
    // puts it in the chain.
    w.form.WriteButton->setEnabled(true);
    w.form.IPEdit->setFocus();
    // Starts from IPEdit and ends there again, which proves that the order closes into a loop.
    const QList<QWidget*> order{w.form.ConnectButton, w.form.WriteButton, w.form.IPEdit};
    for (QWidget* next : order) {
        QTest::keyClick(&w.form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void tst_Outpad::toggling_data()
{
    // Steps: L (left click), R (right click), M (middle click), D (left double
    // click) followed by the image number.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("byte");
    // Image n flips bit n of a byte that starts at 0xFF: 0xFF ^ 0x08 = 0xF7.
    QTest::newRow("image 3 once") << QStringList{"L3"} << "F7";
    QTest::newRow("image 3 twice") << QStringList{"L3", "L3"} << "FF";
    QTest::newRow("images 0 and 7") << QStringList{"L0", "L7"} << "7E";
    QTest::newRow("every image") << QStringList{"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"}
                                 << "00";
    QTest::newRow("right click") << QStringList{"R3"} << "FF";
    QTest::newRow("middle click") << QStringList{"M3"} << "FF";
    QTest::newRow("right click after a toggle") << QStringList{"L5", "R5"} << "DF";
    QTest::newRow("double click toggles twice") << QStringList{"D3"} << "FF";
    // Three toggles in all, one from the click and two from the double click, so bit 3 ends at 0.
    QTest::newRow("click and double click") << QStringList{"L3", "D3"} << "F7";
    // X is a double click with the right button.
    QTest::newRow("right double click") << QStringList{"X3"} << "FF";
}

void tst_Outpad::toggling()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, byte);
    Window w;
    QVERIFY(w.open());
    // The native window behind the form, which receives the double clicks.
    QWindow* window = w.form.windowHandle();
    for (const QString& step : steps) {
        TImageControl* image = w.form.OutImages[step.mid(1).toInt()];
        // The centre is relative to the image's parent, yet the double clicks use it as a position
        // in the window. The two agree only while that parent starts at the window's origin.
        const QPoint centre = image->geometry().center();
        // Double clicks go through the window, so Qt itself makes the
        // press, release, double-click sequence a user's mouse gives.
        switch (step[0].toLatin1()) {
        case 'L':
            QTest::mouseClick(image, Qt::LeftButton);
            break;
        case 'R':
            QTest::mouseClick(image, Qt::RightButton);
            break;
        case 'M':
            QTest::mouseClick(image, Qt::MiddleButton);
            break;
        case 'D':
            QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
            break;
        case 'X':
            QTest::mouseDClick(window, Qt::RightButton, {}, centre);
            break;
        }
    }
    // One column serves as the label's text and, read as hexadecimal, as the number. For F7 the
    // value is 247, and its complement within eight bits, 0x08, is the expected mask of plus
    // images.
    const int value = byte.toInt(nullptr, 16);
    QCOMPARE(w.form.DOByteLabel->text(), byte);
    QCOMPARE(int(w.form.DOByte), value);
    // A 0 bit shows the plus, a 1 bit the ring.
    QCOMPARE(w.plusImages(), ~value & 0xFF);
    // Toggling sends nothing and needs no connection.
    QCOMPARE(w.form.StatusText(), StartText);
}

void tst_Outpad::connectWriteDisconnect()
{
    QVERIFY2(board.Start(), qPrintable(board.Failure()));
    Window w;
    QVERIFY(w.open());
    TForm1& f = w.form;
    // Bits 0 and 7 are cleared before connecting, so the chosen byte, 0x7E, differs from the
    // board's 0xFF and an unwanted write on connecting would be noticed.
    QTest::mouseClick(f.OutImage0, Qt::LeftButton);
    QTest::mouseClick(f.OutImage7, Qt::LeftButton);

    QVERIFY(w.connectTo(board.Address()));
    QCOMPARE(f.StatusText(), QString("Connected."));
    QCOMPARE(f.ConnectButton->text(), QString("Disconnect"));
    QVERIFY(f.ConnectButton->isEnabled());
    QVERIFY(f.WriteButton->isEnabled());
    // Connecting writes nothing.
    TBoardSnapshot snapshot;
    QString why;
    QVERIFY2(ReadBoard(board.Host(), board.Port(), &snapshot, &why), qPrintable(why));
    QCOMPARE(snapshot.outputs, quint8(0xFF));
    // A second witness beside the read-back: the emulator prints an outputs line for a write, and
    // none may be there yet.
    QCOMPARE(board.FindLine("outputs"), -1);

    QTest::mouseClick(f.WriteButton, Qt::LeftButton);
    QCOMPARE(f.StatusText(), QString("7E written to DO."));
    QVERIFY(board.WaitForLine("outputs 0x7E"));
    QVERIFY2(ReadBoard(board.Host(), board.Port(), &snapshot, &why), qPrintable(why));
    QCOMPARE(snapshot.outputs, quint8(0x7E));
    QCOMPARE(f.DOByte, uint8_t(0x7E));
    QVERIFY(f.WriteButton->isEnabled());
    QCOMPARE(f.ConnectButton->text(), QString("Disconnect"));

    // Waits for the count to settle at one before disconnecting, so the later drop to zero can
    // only come from the window's own connection.
    QTRY_COMPARE(board.OpenConnections(), 1);
    QTest::mouseClick(f.ConnectButton, Qt::LeftButton);
    QCOMPARE(f.StatusText(), QString("Disconnected."));
    QCOMPARE(f.DeviceHandle(), 0u);
    // The board saw the connection end.
    QTRY_COMPARE(board.OpenConnections(), 0);
    QCOMPARE(f.ConnectButton->text(), QString("Connect"));
    QVERIFY(f.ConnectButton->isEnabled());
    QVERIFY(!f.WriteButton->isEnabled());
    // The byte and its pictures do not depend on the connection.
    QCOMPARE(f.DOByteLabel->text(), QString("7E"));
    // 0x81 is the complement of 0x7E: images 0 and 7 still show the plus.
    QCOMPARE(w.plusImages(), 0x81);

    // And a second connection works like the first.
    QVERIFY(w.connectTo(board.Address()));
    QCOMPARE(f.StatusText(), QString("Connected."));
}

void tst_Outpad::progressShownWhileBlocking_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("outcome");
    // False means that the row does not check the buttons, not that they must be enabled.
    QTest::addColumn<bool>("buttonsDisabled"); // both buttons off while the call runs
    QTest::newRow("connect") << "connect"
                             << "Connecting..."
                             << "Connected." << true;
    QTest::newRow("write") << "write"
                           << "Writing..."
                           << "FF written to DO." << false;
    QTest::newRow("disconnect") << "disconnect"
                                << "Disconnecting..."
                                << "Disconnected." << true;
}

void tst_Outpad::progressShownWhileBlocking()
{
    QFETCH(QString, command);
    QFETCH(QString, progress);
    QFETCH(QString, outcome);
    QFETCH(bool, buttonsDisabled);
    // Every reply is late, so a call that talks to the board blocks visibly.
    const int slowMs = 300;
    QVERIFY2(board.Start({"--slow-ms", QString::number(slowMs)}), qPrintable(board.Failure()));
    Window w;
    QVERIFY(w.open());
    // The connect row only fills in the address, so that its connection is made by the click under
    // observation. The other rows need to be connected beforehand.
    if (command != "connect")
        QVERIFY(w.connectTo(board.Address()));
    else
        w.form.IPEdit->setText(board.Address());

    // Installed after the preparation, so the paints of the preparing connection are not in the
    // list.
    TPaintRecorder recorder(w.form);
    QPushButton* button = command == "write" ? w.form.WriteButton : w.form.ConnectButton;
    QTest::mouseClick(button, Qt::LeftButton);
    // The handler runs inside the simulated click, so this reading marks the end of the blocking
    // call on the same clock as the paints.
    const qint64 returned = recorder.clock.elapsed();

    QCOMPARE(w.form.StatusText(), outcome);
    // For connect and write this paint must lie at least 300 * 8 / 10 = 240 ms before the return.
    // A text painted only once the call was over would give a difference near 0.
    const int at = recorder.find(progress);
    QVERIFY2(at >= 0, "the progress text was never painted");
    const TStatusPaint& paint = recorder.paints[at];
    if (buttonsDisabled) {
        QVERIFY(!paint.ConnectEnabled);
        QVERIFY(!paint.WriteEnabled);
    }
    // Painted before the call, not after it returned (disconnecting waits for no reply).
    if (command != "disconnect")
        QVERIFY2(returned - paint.Ms >= slowMs * 8 / 10,
                 qPrintable(QString("painted %1 ms before the end").arg(returned - paint.Ms)));
}

void tst_Outpad::failedConnect_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<unsigned>("error");
    // A loopback port that nobody listens on, so the refusal comes at once instead of after a
    // time-out.
    const QString refused = QString("127.0.0.1:%1").arg(ClosedLoopbackPort());
    QTest::newRow("refused") << refused << unsigned(ECONNREFUSED);
    // The text goes to the library as typed: no trimming, no checks.
    QTest::newRow("trailing space") << refused + " " << unsigned(EINVAL);
    // The address appears unchanged in the message, so an empty one is expected to leave nothing
    // between "to " and the full stop.
    QTest::newRow("empty") << "" << unsigned(EINVAL);
}

void tst_Outpad::failedConnect()
{
    QFETCH(QString, address);
    QFETCH(unsigned, error);
    Window w;
    QVERIFY(w.open());
    TPaintRecorder recorder(w.form);
    QVERIFY(!w.connectTo(address));
    QCOMPARE(w.form.StatusText(), QString("Error %1 connecting to %2.").arg(error).arg(address));
    // Even an address the library rejects at once must have had its progress text painted first.
    QVERIFY(recorder.find("Connecting...") >= 0);
    QCOMPARE(w.form.ConnectButton->text(), QString("Connect"));
    QVERIFY(w.form.ConnectButton->isEnabled());
    QVERIFY(!w.form.WriteButton->isEnabled());
}

void tst_Outpad::writeErrorKeepsConnection_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("boardLost");
    // An exact text is possible where the emulator sets the exception; for a lost board the error
    // number may vary, so only the pattern is checked.
    QTest::addColumn<QString>("status"); // empty: any error number
    QTest::newRow("server device failure")
        << QStringList{"--exception", "4"} << false << QString("Error %1 writing to DO.").arg(EIO);
    QTest::newRow("illegal data value") << QStringList{"--exception", "3"} << false
                                        << QString("Error %1 writing to DO.").arg(EINVAL);
    QTest::newRow("board lost") << QStringList{} << true << QString();
}

void tst_Outpad::writeErrorKeepsConnection()
{
    QFETCH(QStringList, switches);
    QFETCH(bool, boardLost);
    QFETCH(QString, status);
    QVERIFY2(board.Start(switches), qPrintable(board.Failure()));
    Window w;
    TForm1& f = w.form;
    QVERIFY(w.open());
    // Clears bit 2, making the byte 0xFB, so that a write which got through would change the
    // board's 0xFF.
    QTest::mouseClick(f.OutImage2, Qt::LeftButton);
    QVERIFY(w.connectTo(board.Address()));
    // Remembered so that the loop can tell a kept connection from one that was quietly replaced by
    // another.
    const uint32_t handle = f.DeviceHandle();
    // Stopped only after connecting, so the loss is first met by the write.
    if (boardLost)
        board.Stop();

    // The second press shows that a failed write leaves the window able to try again, with the
    // same result.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QTest::mouseClick(f.WriteButton, Qt::LeftButton);
        // The number must begin with 1 to 9, so an error reported as 0 does not match.
        const QRegularExpression error("^Error ([1-9][0-9]*) writing to DO\\.$");
        QVERIFY2(error.match(f.StatusText()).hasMatch(), qPrintable(f.StatusText()));
        if (!status.isEmpty())
            QCOMPARE(f.StatusText(), status);
        // Still connected, and Write can be pressed again.
        QCOMPARE(f.DeviceHandle(), handle);
        QCOMPARE(f.ConnectButton->text(), QString("Disconnect"));
        QVERIFY(f.ConnectButton->isEnabled());
        QVERIFY(f.WriteButton->isEnabled());
        QCOMPARE(f.DOByte, uint8_t(0xFB));
    }
    // The emulator refuses only writes, so its outputs can still be read and must be untouched. A
    // stopped board has nothing to read from.
    if (!boardLost) {
        TBoardSnapshot snapshot;
        QString why;
        QVERIFY2(ReadBoard(board.Host(), board.Port(), &snapshot, &why), qPrintable(why));
        QCOMPARE(snapshot.outputs, quint8(0xFF));
    }
}

void tst_Outpad::writeNeedsConnection()
{
    QVERIFY2(board.Start(), qPrintable(board.Failure()));
    Window w;
    QVERIFY(w.open());
    // Connects and disconnects first, so the check covers a handle that has been given up and not
    // just one that was never set.
    QVERIFY(w.connectTo(board.Address()));
    QTest::mouseClick(w.form.ConnectButton, Qt::LeftButton);
    QCOMPARE(w.form.DeviceHandle(), 0u);

    // The disabled button keeps users out; the handler guards itself too.
    w.form.WriteButtonClick();
    QCOMPARE(w.form.StatusText(), QString("Must connect before writing."));
    QCOMPARE(w.form.ConnectButton->text(), QString("Connect"));
    QVERIFY(!w.form.WriteButton->isEnabled());
    // Nothing reached the board: a write would print its outputs line.
    QVERIFY(!board.WaitForLine("outputs", 200));
}

// The program is linked against the library and binds every function at
// load: without the library next to it, or with one that lacks a function it
// calls, the loader refuses to start it.
void tst_Outpad::programNeedsLibrary_data()
{
    QTest::addColumn<QString>("library");  // copied beside the program; empty: none
    QTest::addColumn<QByteArray>("named"); // what the loader's complaint names
    QTest::newRow("missing") << QString() << QByteArray("libVCETHW.so.1");
    QTest::newRow("lacking VCN_DIO_WriteAll")
        << QString(LIBRARY_LACKING_WRITE) << QByteArray("undefined symbol: VCN_DIO_WriteAll");
}

void tst_Outpad::programNeedsLibrary()
{
    QFETCH(QString, library);
    QFETCH(QByteArray, named);
    const QString program = QDir(qEnvironmentVariable("GUIDE_BIN_DIR")).filePath("outpad");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The copy sits alone in a new folder, so what lies beside it is exactly what the row puts
    // there.
    const QString copy = dir.filePath("outpad");
    QVERIFY(QFile::copy(program, copy));
    // Whatever the source file is called, it is stored under the name that the loader looks for.
    if (!library.isEmpty())
        QVERIFY(QFile::copy(library, dir.filePath("libVCETHW.so.1")));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Were it inherited, the loader would bind every function at start for any program, and the
    // row with the lacking function would pass without the program asking for it.
    env.remove("LD_BIND_NOW"); // the program itself must ask for it
    // Only a library beside the program counts: the audit module keeps the
    // loader from the one that the packages put in the system's folder, and
    // from the real one put on its path here to prove that.
    env.insert("LD_LIBRARY_PATH", qEnvironmentVariable("GUIDE_BIN_DIR"));
    // The module turns down every place for this library except the name as requested and the
    // program's run path, so the library path set above cannot help.
    env.insert("LD_AUDIT", LIBRARY_BESIDE_ONLY);
    process.setProcessEnvironment(env);
    process.start(copy, {});
    // A program that started would wait for its window to close.
    const bool ended = process.waitForFinished(10000);
    // A failing check returns from the function at once, so a program that did start is ended
    // before the check.
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(ended, "the program started");
    QVERIFY(process.exitCode() != 0);
    // The loader complains on standard error before the program's own code runs; the text must
    // name the library or the function, so an unrelated failure does not pass.
    const QByteArray complaint = process.readAllStandardError();
    QVERIFY2(complaint.contains(named), complaint.constData());
}

void tst_Outpad::startAddress()
{
    TForm1 form;
    const QString before = form.IPEdit->text();
    // Default options carry no address, and the field must then keep its built-in text.
    FillAddressText(form, {});
    QCOMPARE(form.IPEdit->text(), before);
    TStartOptions options;
    // An address in the options replaces the text in the field, and Write staying disabled shows
    // that the window is still not connected.
    options.Address = QStringLiteral("198.51.100.10");
    FillAddressText(form, options);
    QCOMPARE(form.IPEdit->text(), QStringLiteral("198.51.100.10"));
    QVERIFY(!form.WriteButton->isEnabled()); // nothing connects by itself
}

// Supplies a main with a QApplication, which widgets need; a main without a GUI would not do here.
QTEST_MAIN(tst_Outpad)
#include "tst_outpad.moc"
