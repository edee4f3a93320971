#include "assign_dialog.h"
#include "board_model.h"
#include "finder_window.h"
#include "message_box_recorder.h"
#include "stand_in_library.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

#include <cerrno>
#include <memory>

namespace
{

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

// The boards differ in the last byte of the MAC, which is how the tests find their rows again. The
// /24 mask is fixed here; a test that needs another one changes it afterwards.
VCN_BoardInfo Board(uint8_t macLast, uint32_t ip, uint32_t gateway, uint8_t outputs,
                    uint32_t status, uint32_t uptime, uint32_t flags = 0)
{
    VCN_BoardInfo board{};
    board.size = sizeof board;
    board.product = 0x7720;
    board.version = 2;
    const uint8_t mac[6] = {0x02, 0x4b, 0x56, 0x00, 0x00, macLast};
    std::copy(mac, mac + 6, board.mac);
    board.outputs = outputs;
    board.safe_byte = 0xFF;
    board.ip = ip;
    board.mask = Ip(255, 255, 255, 0);
    board.gateway = gateway;
    board.status = status;
    board.uptime_s = uptime;
    board.flags = flags;
    // The same index as eth0 in init(), so every board counts as heard there, even one whose
    // address is in another subnet.
    board.if_index = 2;
    return board;
}

} // namespace

// QtTest runs init() before and cleanup() after each test, and for a test with a data table around
// each row, so no row sees what an earlier one changed. The helpers below go through the sorting
// proxy, so their row numbers are those on the screen and not those in the model.
class tst_FinderWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fills();
    void sorts();
    void conflictMark();
    void unreachableTooltip();
    void busyWhileFinding();
    void statusLost();
    void closesWhileFinding();
    void assignPrefilledAndDone();
    void assignFails_data();
    void assignFails();
    void dialogRefusesBadSettings();
    void enterOpensDialog();
    void copiesRows();
    void f5Finds();
    void tabOrder();
    void opensPrograms();
    void programMissing();
    void thousandBoards();
    void buttonsFollowWhatIsPossible_data();
    void buttonsFollowWhatIsPossible();
    void assignChecksTheAddress_data();
    void assignChecksTheAddress();
    void suggestionSkipsAddressesInUse();
    void assignRefusedWhenTheDialogDidNotCheck();

private:
    bool FindNow();
    int RowOf(const QString& mac) const;
    QString Cell(int row, int column, int role = Qt::DisplayRole) const;
    void Select(int row);

    // The window gets a bare pointer to the library and uses it from a worker thread, so the
    // library must outlive the window. Members are destroyed in reverse order, which keeps this
    // true if cleanup() has not run.
    std::unique_ptr<TStandInLibrary> library;
    std::unique_ptr<TFinderWindow> window;
    std::unique_ptr<TMessageBoxRecorder> boxes;
};

void tst_FinderWindow::init()
{
    library = std::make_unique<TStandInLibrary>();
    THostInterface eth0;
    eth0.Index = 2;
    eth0.Name = QStringLiteral("eth0");
    eth0.Ip = Ip(198, 51, 100, 1);
    eth0.Mask = Ip(255, 255, 255, 0);
    eth0.Gateway = Ip(198, 51, 100, 254);
    library->interfaces = {eth0};
    const uint32_t gw = Ip(198, 51, 100, 254);
    // Four kinds of board: 0a is reachable and open for setup; 0c and 0d claim the same address,
    // both with the setup window closed and 0c locked as well; 05 is open for setup but in another
    // subnet and without a gateway. Many tests depend on these roles, so a change here reaches
    // far.
    library->boards = {
        Board(0x0a, Ip(198, 51, 100, 10), gw, 0x7E, VCN_STATUS_SETUP_OPEN, 59),
        Board(0x0c, Ip(198, 51, 100, 12), gw, 0x00, VCN_STATUS_LOCK_ON | VCN_STATUS_LOCKED, 90061,
              VCN_FOUND_CONFLICT),
        Board(0x0d, Ip(198, 51, 100, 12), gw, 0xFF, 0, 120, VCN_FOUND_CONFLICT),
        Board(0x05, Ip(203, 0, 113, 5), 0, 0xFF, VCN_STATUS_SETUP_OPEN, 3725),
    };
    // The recorder is made before the window and destroyed after it, so it is there for as long as
    // the window can show a box.
    boxes = std::make_unique<TMessageBoxRecorder>();
    window = std::make_unique<TFinderWindow>(library.get());
    // Until a test sets its own functions, a dialog counts as cancelled and a program as not
    // started, so a dialog that a test did not expect cannot stop the run.
    window->SetDialogRunner([](TAssignDialog&) { return false; });
    window->SetLauncher([](const QString&, const QStringList&) { return false; });
    window->show();
    // Focus and key handling need an active window. If it does not become active, the check fails
    // and QtTest skips the test itself.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void tst_FinderWindow::cleanup()
{
    // This must come first: destroying the window waits for its find, which could not end while it
    // is held. With no find waiting, the call only adds a permit to a semaphore that goes away
    // with the library.
    library->Release(); // a held find that a failed check left waiting
    window.reset();
    boxes.reset();
    library.reset();
}

// Runs one find to its end. The result is false if a find is already running, in which case there
// is no wait, or if the signal does not come within 10 seconds. The wait runs the event loop, so
// the window can take in the result meanwhile.
bool tst_FinderWindow::FindNow()
{
    QSignalSpy finished(window.get(), &TFinderWindow::FindFinished);
    return window->Find() && finished.wait(10000);
}

// The row is good only until the next sort, find or change of address, so tests look it up again
// after each of these. A MAC that is not shown gives -1.
int tst_FinderWindow::RowOf(const QString& mac) const
{
    for (int row = 0; row < window->Proxy->rowCount(); ++row)
        if (Cell(row, TBoardModel::MacColumn) == mac)
            return row;
    return -1;
}

// Reads what the view would show, through the proxy. The role chooses between the cell's text and
// its tooltip; an invalid row gives an empty string.
QString tst_FinderWindow::Cell(int row, int column, int role) const
{
    return window->Proxy->index(row, column).data(role).toString();
}

// Sets both the current cell and the selected row: the current index is what
// assignPrefilledAndDone() reads back, and the selected rows are what is copied.
void tst_FinderWindow::Select(int row)
{
    window->Table->setCurrentIndex(window->Proxy->index(row, 0));
    window->Table->selectRow(row);
}

void tst_FinderWindow::fills()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("KVQ-7720 Finder"));
    QVERIFY(FindNow());
    QCOMPARE(window->Proxy->rowCount(), 4);
    QStringList first;
    for (int column = 0; column < TBoardModel::ColumnCount; ++column)
        first << Cell(0, column);
    // Board 0a with its ten columns in order. The empty string at the end is the conflict column,
    // as this board has no conflict.
    QCOMPARE(first, (QStringList{"02:4b:56:00:00:0a", "198.51.100.10", "255.255.255.0",
                                 "198.51.100.254", "7E", "open", "off", "0:00:59", "yes", ""}));
    // Sorted by address at first: the other subnet's board comes last.
    QCOMPARE(Cell(3, TBoardModel::IpColumn), QStringLiteral("203.0.113.5"));
    QCOMPARE(Cell(3, TBoardModel::GatewayColumn), QStringLiteral("none"));
    QCOMPARE(Cell(0, TBoardModel::OutputsColumn, Qt::ToolTipRole),
             QStringLiteral("On: IDO 0, IDO 7"));
    // The time a find takes differs from run to run, so only the 36 characters before it and the
    // end after it are compared.
    QCOMPARE(window->StatusLabel->text().left(36),
             QStringLiteral("4 boards answered on 1 interface in "));
    QVERIFY(window->StatusLabel->text().endsWith(QStringLiteral(" s.")));
    QVERIFY(window->BusyBar->isHidden());
}

// Sorting must go by the value and not by the shown text. As text, "1:02:05" is greater than "1 d
// 1:01:01", because a colon sorts after a space, and the board with the longest uptime would not
// come first.
void tst_FinderWindow::sorts()
{
    QVERIFY(FindNow());
    window->Table->sortByColumn(TBoardModel::UptimeColumn, Qt::DescendingOrder);
    QCOMPARE(Cell(0, TBoardModel::UptimeColumn), QStringLiteral("1 d 1:01:01"));
    QCOMPARE(Cell(1, TBoardModel::UptimeColumn), QStringLiteral("1:02:05"));
    QCOMPARE(Cell(2, TBoardModel::UptimeColumn), QStringLiteral("0:02:00"));
    QCOMPARE(Cell(3, TBoardModel::UptimeColumn), QStringLiteral("0:00:59"));
    window->Table->sortByColumn(TBoardModel::IpColumn, Qt::DescendingOrder);
    QCOMPARE(Cell(0, TBoardModel::IpColumn), QStringLiteral("203.0.113.5"));
    QCOMPARE(Cell(3, TBoardModel::IpColumn), QStringLiteral("198.51.100.10"));
}

// Both boards that claim the address are marked, not just the one that answered second, since the
// window cannot know which of them is right.
void tst_FinderWindow::conflictMark()
{
    QVERIFY(FindNow());
    for (const char* mac : {"02:4b:56:00:00:0c", "02:4b:56:00:00:0d"}) {
        const int row = RowOf(QString::fromLatin1(mac));
        QVERIFY(row >= 0);
        QCOMPARE(Cell(row, TBoardModel::ConflictColumn), QStringLiteral("conflict"));
        QCOMPARE(Cell(row, TBoardModel::ConflictColumn, Qt::ToolTipRole),
                 QStringLiteral("Another reply disagreed for this MAC, or another board claims "
                                "this IP address: check the boards before assigning."));
    }
    // Board 0c has the lock bits but not the setup bit, so its lock shows a plain "on" and its
    // setup window "closed".
    const int locked = RowOf(QStringLiteral("02:4b:56:00:00:0c"));
    QCOMPARE(Cell(locked, TBoardModel::LockColumn), QStringLiteral("on"));
    QCOMPARE(Cell(locked, TBoardModel::SetupColumn), QStringLiteral("closed"));
    QCOMPARE(Cell(RowOf(QStringLiteral("02:4b:56:00:00:0a")), TBoardModel::ConflictColumn),
             QString());
}

// Board 05 was heard on eth0 by its interface index, so the tooltip can name both subnets and the
// way out. A reachable board gets no tooltip, as there is nothing to explain.
void tst_FinderWindow::unreachableTooltip()
{
    QVERIFY(FindNow());
    const int lost = RowOf(QStringLiteral("02:4b:56:00:00:05"));
    QCOMPARE(Cell(lost, TBoardModel::ReachColumn), QStringLiteral("other subnet"));
    QCOMPARE(Cell(lost, TBoardModel::ReachColumn, Qt::ToolTipRole),
             QStringLiteral("The board is in 203.0.113.0/24, but this computer's eth0 is in "
                            "198.51.100.0/24: it was heard by broadcast only. Use Assign address "
                            "to give it an address in 198.51.100.0/24."));
    QCOMPARE(
        Cell(RowOf(QStringLiteral("02:4b:56:00:00:0a")), TBoardModel::ReachColumn, Qt::ToolTipRole),
        QString());
}

void tst_FinderWindow::busyWhileFinding()
{
    // Hold() must come before Find(), because the library looks at it once, when the worker enters
    // Discover().
    library->Hold();
    QSignalSpy finished(window.get(), &TFinderWindow::FindFinished);
    QVERIFY(window->Find());
    QVERIFY(window->BusyBar->isVisible());
    QVERIFY(!window->FindButton->isEnabled());
    QCOMPARE(window->StatusLabel->text(), QStringLiteral("Searching on every interface..."));
    QVERIFY(!window->Find()); // one at a time
    // The window still handles events while the find waits on its thread.
    QCoreApplication::processEvents();
    // A finished find would have been reported by the event processing just before, so a count of
    // 0 shows that the worker is still waiting.
    QCOMPARE(finished.count(), 0);
    library->Release();
    QVERIFY(finished.wait(10000));
    QVERIFY(window->BusyBar->isHidden());
    QVERIFY(window->FindButton->isEnabled());
    QCOMPARE(window->Proxy->rowCount(), 4);
}

void tst_FinderWindow::statusLost()
{
    // EOVERFLOW means an incomplete list, not a failed find: the boards that did answer must still
    // be shown.
    library->discoverCode = EOVERFLOW;
    QVERIFY(FindNow());
    QCOMPARE(window->Proxy->rowCount(), 4);
    QVERIFY2(window->StatusLabel->text().endsWith(
                 QStringLiteral(" s. Some replies were lost: the list may be incomplete, press F5 "
                                "to search again.")),
             qPrintable(window->StatusLabel->text()));
}

void tst_FinderWindow::closesWhileFinding()
{
    library->Hold();
    QVERIFY(window->Find());
    QSignalSpy finished(window.get(), &TFinderWindow::FindFinished);
    // Released before the window goes, or its destruction would wait for a find that cannot end.
    // The find may now finish before, during or after the start of the destruction, and the checks
    // below hold in each case.
    library->Release();
    // Gone while the find may still run: it is waited for and reports to no one.
    window.reset();
    // A report still queued for the destroyed window would be delivered here, so the count is read
    // after it.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    // The library outlives the window, so it can still tell that the find ran.
    QCOMPARE(library->Finds(), 1);
    window = std::make_unique<TFinderWindow>(library.get());
}

void tst_FinderWindow::assignPrefilledAndDone()
{
    QVERIFY(FindNow());
    // Board 05 is the one worth moving: its setup window is open, but its address is in a subnet
    // that the computer cannot reach.
    Select(RowOf(QStringLiteral("02:4b:56:00:00:05")));
    QStringList shown;
    // Returning true stands for a person pressing Assign without changing a field, so the settings
    // that are sent must be the suggested ones.
    window->SetDialogRunner([&](TAssignDialog& dialog) {
        shown << dialog.IPEdit->text() << dialog.MaskEdit->text() << dialog.GatewayEdit->text();
        return true;
    });
    // The spy is made before the click, so the signal cannot come too early to be counted.
    QSignalSpy assigned(window.get(), &TFinderWindow::AssignFinished);
    window->AssignButton->click();
    QVERIFY(assigned.wait(10000));
    // .1 is the computer, .10 and .12 boards, .254 the gateway.
    QCOMPARE(shown, (QStringList{"198.51.100.2", "255.255.255.0", "198.51.100.254"}));
    QCOMPARE(library->Assigns(),
             QStringList{"02:4b:56:00:00:05 198.51.100.2 255.255.255.0 198.51.100.254"});
    QCOMPARE(boxes->Requests().size(), 1);
    QCOMPARE(boxes->Requests().first().Text,
             QStringLiteral("The board 02:4b:56:00:00:05 now answers at 198.51.100.2. This "
                            "computer can reach it now."));
    QCOMPARE(boxes->Requests().first().Icon, QMessageBox::Information);
    const int moved = RowOf(QStringLiteral("02:4b:56:00:00:05"));
    QCOMPARE(Cell(moved, TBoardModel::IpColumn), QStringLiteral("198.51.100.2"));
    QCOMPARE(Cell(moved, TBoardModel::GatewayColumn), QStringLiteral("198.51.100.254"));
    QCOMPARE(Cell(moved, TBoardModel::ReachColumn), QStringLiteral("yes"));
    // Still the current row, and now the programs can reach it.
    QCOMPARE(window->Table->currentIndex().row(), moved);
    QVERIFY(window->OutpadButton->isEnabled());
    QCOMPARE(window->OutpadButton->toolTip(), QString());
}

void tst_FinderWindow::assignFails_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("window closed") << uint(EACCES)
                                   << "The board's setup window is closed: switch it off and on "
                                      "again, then assign within 10 minutes.";
    QTest::newRow("no answer") << uint(ETIMEDOUT)
                               << "The board 02:4b:56:00:00:05 did not answer at 198.51.100.2. "
                                  "Check that it is still connected and powered, then search "
                                  "again (F5).";
}

void tst_FinderWindow::assignFails()
{
    QFETCH(uint, code);
    QFETCH(QString, text);
    library->assignCode = code;
    QVERIFY(FindNow());
    Select(RowOf(QStringLiteral("02:4b:56:00:00:05")));
    window->SetDialogRunner([](TAssignDialog&) { return true; });
    QSignalSpy assigned(window.get(), &TFinderWindow::AssignFinished);
    window->AssignSelected();
    QVERIFY(assigned.wait(10000));
    QCOMPARE(boxes->Requests().size(), 1);
    QCOMPARE(boxes->Requests().first().Text, text);
    // The same box as after a success, but with the warning icon; the text also stays in the
    // status line after the box is closed.
    QCOMPARE(boxes->Requests().first().Icon, QMessageBox::Warning);
    QCOMPARE(window->StatusLabel->text(), text);
    // After a failure the row must keep the old address, as the board has not confirmed a new one.
    QCOMPARE(Cell(RowOf(QStringLiteral("02:4b:56:00:00:05")), TBoardModel::IpColumn),
             QStringLiteral("203.0.113.5"));
}

void tst_FinderWindow::dialogRefusesBadSettings()
{
    QVERIFY(FindNow());
    Select(RowOf(QStringLiteral("02:4b:56:00:00:05")));
    int runs = 0;
    window->SetDialogRunner([&](TAssignDialog& dialog) {
        ++runs;
        dialog.IPEdit->setText(QStringLiteral("198.51.100.255"));
        // accept() checks the settings itself and does not close the dialog on bad ones, so the
        // result stays other than Accepted.
        dialog.accept();
        if (dialog.result() == QDialog::Accepted)
            return true;
        // QVERIFY and QCOMPARE leave the enclosing function with a plain return when they fail,
        // which does not compile in a lambda that returns bool. The inner lambda returns nothing,
        // so they can be used there; the outer one then carries on.
        [&] {
            QVERIFY(!dialog.ProblemLabel->isHidden());
            QCOMPARE(dialog.ProblemLabel->text(),
                     QStringLiteral("The IP address cannot be a board's: not 0.0.0.0, multicast, "
                                    "or the network or broadcast address of its subnet."));
        }();
        return false;
    });
    window->AssignSelected();
    QCOMPARE(runs, 1);
    // A refused dialog must not leave a check or an assign running, and no message box follows,
    // since the dialog has already said what is wrong.
    QVERIFY(!window->Busy());
    QCOMPARE(library->Assigns(), QStringList());
    QCOMPARE(boxes->Requests().size(), 0);
}

void tst_FinderWindow::enterOpensDialog()
{
    QVERIFY(FindNow());
    Select(RowOf(QStringLiteral("02:4b:56:00:00:05")));
    QString mac;
    window->SetDialogRunner([&](TAssignDialog& dialog) {
        // findChild() without a name gives the first label that it finds, so the sentence at the
        // top must stay the dialog's first label.
        mac = dialog.findChild<QLabel*>()->text();
        return false;
    });
    window->Table->setFocus();
    // The dialog runner is called during the key press itself, so the text can be compared right
    // after it without a wait.
    QTest::keyClick(window->Table, Qt::Key_Return);
    QCOMPARE(mac, QStringLiteral("New settings for the board 02:4b:56:00:00:05 (now at "
                                 "203.0.113.5). It takes them only while its setup window is "
                                 "open."));
}

void tst_FinderWindow::copiesRows()
{
    QVERIFY(FindNow());
    window->Table->setFocus();
    Select(0);
    // Adds the last row to the selection and leaves out rows 1 and 2, so the copy must take the
    // selected rows only and not the range between them.
    window->Table->selectionModel()->select(
        window->Proxy->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(window->Table, Qt::Key_C, Qt::ControlModifier);
    // Cells are copied as shown, with "none" and "7E" rather than numbers. The conflict cell is
    // empty in both rows, so each row ends with a tab before its line break.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("MAC\tIP address\tSubnet mask\tGateway\tOutputs\tSetup "
                            "window\tLock\tUptime\tReachable\tConflict\n"
                            "02:4b:56:00:00:0a\t198.51.100.10\t255.255.255.0\t198.51.100.254\t"
                            "7E\topen\toff\t0:00:59\tyes\t\n"
                            "02:4b:56:00:00:05\t203.0.113.5\t255.255.255.0\tnone\tFF\topen\t"
                            "off\t1:02:05\tother subnet\t\n"));
    // The note about the copy is a temporary message of the status bar, apart from the label with
    // the result of the find, so clearing it brings that result back unchanged.
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Copied 2 rows."));
    // Another selection brings the find's words back.
    Select(1);
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    QCOMPARE(window->StatusLabel->text().left(20), QStringLiteral("4 boards answered on"));
}

void tst_FinderWindow::f5Finds()
{
    QVERIFY(FindNow());
    QSignalSpy finished(window.get(), &TFinderWindow::FindFinished);
    window->Table->setFocus();
    QTest::keyClick(window->Table, Qt::Key_F5);
    QVERIFY(finished.wait(10000));
    // One find from FindNow() and one from the key.
    QCOMPARE(library->Finds(), 2);
}

void tst_FinderWindow::tabOrder()
{
    QVERIFY(FindNow());
    // Tab skips disabled buttons. Row 0 is board 0a, for which assigning and both programs are
    // possible, so every button in the list can take the focus.
    Select(0);
    window->Table->setFocus();
    QCOMPARE(QApplication::focusWidget(), window->Table);
    // Begins with the stop after the table and ends with the table, so the five key presses also
    // check that the order closes into a circle. A QTableView by default uses Tab to move between
    // its cells; the first step works only while that is turned off.
    const QList<QWidget*> order{window->AssignButton, window->SettingsButton, window->OutpadButton,
                                window->FindButton, window->Table};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void tst_FinderWindow::opensPrograms()
{
    QVERIFY(FindNow());
    Select(RowOf(QStringLiteral("02:4b:56:00:00:0a")));
    QStringList started;
    // Gives a path for whatever name is asked for, so the test does not depend on installed
    // programs. The launcher below writes down the command line and reports success.
    window->SetLocator([](const TProgramNames& names) {
        return QStringLiteral("/opt/kvq/bin/") + names.Installed;
    });
    window->SetLauncher([&](const QString& program, const QStringList& arguments) {
        started << (QStringList{program} + arguments).join(QLatin1Char(' '));
        return true;
    });
    QTest::mouseClick(window->SettingsButton, Qt::LeftButton);
    QTest::mouseClick(window->OutpadButton, Qt::LeftButton);
    // The settings program gets the address, mask and gateway of the board, while the outpad
    // program needs only the address.
    QCOMPARE(started, (QStringList{"/opt/kvq/bin/kvq-settings --address 198.51.100.10 --mask "
                                   "255.255.255.0 --gateway 198.51.100.254",
                                   "/opt/kvq/bin/kvq-outpad --address 198.51.100.10"}));
    QCOMPARE(boxes->Requests().size(), 0);
    // A board on another subnet without a route: said, not started.
    Select(RowOf(QStringLiteral("02:4b:56:00:00:05")));
    // Called directly and not by a click, because the buttons are disabled for this board. The
    // functions must refuse on their own too, as a disabled button is not the only way to them.
    window->OpenInSettings();
    window->OpenInOutpad();
    QCOMPARE(started.size(), 2);
    // One box for each of the two attempts, and the list of started programs has not grown.
    QCOMPARE(boxes->Requests().size(), 2);
    QCOMPARE(boxes->Requests().first().Text,
             QStringLiteral("The board at 203.0.113.5 is on another subnet and this computer has "
                            "no route to it: give it an address in this computer's subnet with "
                            "Assign address first."));
}

void tst_FinderWindow::programMissing()
{
    QVERIFY(FindNow());
    Select(0);
    bool launched = false;
    // An empty path means that the program was not found.
    window->SetLocator([](const TProgramNames&) { return QString(); });
    // The assignment is also the return value: it notes the call and reports success, so a launch
    // by mistake would show in launched.
    window->SetLauncher([&](const QString&, const QStringList&) { return launched = true; });
    window->OpenInOutpad();
    QVERIFY(!launched);
    QCOMPARE(boxes->Requests().size(), 1);
    QCOMPARE(boxes->Requests().first().Text,
             QStringLiteral("kvq-outpad was not found next to the finder or on the PATH."));
}

void tst_FinderWindow::thousandBoards()
{
    library->boards.clear();
    for (uint32_t i = 0; i < 1000; ++i) {
        // The last MAC byte and the outputs keep only the low 8 bits of i. The address rises with
        // i while the uptime falls, so sorting by one column turns the order of the other around.
        VCN_BoardInfo board = Board(static_cast<uint8_t>(i), Ip(198, 18, 0, 0) + 10 + i, 0,
                                    static_cast<uint8_t>(i), VCN_STATUS_SETUP_OPEN, 5000 - i);
        // Without the high byte the MACs would repeat after 256 boards. Board 999 is 0x03E7, so
        // its MAC ends in 03:e7.
        board.mac[4] = static_cast<uint8_t>(i >> 8);
        board.mask = Ip(255, 254, 0, 0);
        library->boards.push_back(board);
    }
    QVERIFY(FindNow());
    QCOMPARE(window->Proxy->rowCount(), 1000);
    QCOMPARE(Cell(0, TBoardModel::IpColumn), QStringLiteral("198.18.0.10"));
    QCOMPARE(Cell(999, TBoardModel::IpColumn), QStringLiteral("198.18.3.241"));
    window->Table->sortByColumn(TBoardModel::IpColumn, Qt::DescendingOrder);
    QCOMPARE(Cell(0, TBoardModel::IpColumn), QStringLiteral("198.18.3.241"));
    window->Table->sortByColumn(TBoardModel::UptimeColumn, Qt::AscendingOrder);
    // The shortest uptime is that of the last board: 5000 - 999 = 4001 seconds, which is 1 hour, 6
    // minutes and 41 seconds.
    QCOMPARE(Cell(0, TBoardModel::UptimeColumn), QStringLiteral("1:06:41"));
    QCOMPARE(Cell(0, TBoardModel::MacColumn), QStringLiteral("02:4b:56:00:03:e7"));
    QCOMPARE(window->StatusLabel->text().left(39),
             QStringLiteral("1000 boards answered on 1 interface in "));
}

// Assign is off for a board whose setup window is closed, the programs for a
// board this computer has no route to; the tooltip says what to do.
void tst_FinderWindow::buttonsFollowWhatIsPossible_data()
{
    // The two buttons depend on different things: assigning on the setup window alone, and opening
    // a program on the route to the board alone. The rows have each one off while the other is on.
    // An enabled button has no tooltip.
    QTest::addColumn<QString>("mac");
    QTest::addColumn<bool>("assign");
    QTest::addColumn<QString>("assignTip");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("openTip");
    const QString closed = "The board's setup window is closed: switch it off and on again, "
                           "then assign within 10 minutes.";
    QTest::newRow("in this subnet, window open") << "02:4b:56:00:00:0a" << true << "" << true << "";
    QTest::newRow("window closed") << "02:4b:56:00:00:0d" << false << closed << true << "";
    // The lock changes nothing here: the closed window is the reason in both rows, so the text is
    // the same.
    QTest::newRow("window closed, locked") << "02:4b:56:00:00:0c" << false << closed << true << "";
    QTest::newRow("other subnet, no route")
        << "02:4b:56:00:00:05" << true << "" << false
        << "The board at 203.0.113.5 is on another subnet and this computer has no route to it: "
           "give it an address in this computer's subnet with Assign address first.";
}

void tst_FinderWindow::buttonsFollowWhatIsPossible()
{
    QFETCH(QString, mac);
    QFETCH(bool, assign);
    QFETCH(QString, assignTip);
    QFETCH(bool, open);
    QFETCH(QString, openTip);
    QVERIFY(FindNow());
    Select(RowOf(mac));
    QCOMPARE(window->AssignButton->isEnabled(), assign);
    QCOMPARE(window->AssignButton->toolTip(), assignTip);
    QCOMPARE(window->SettingsButton->isEnabled(), open);
    QCOMPARE(window->OutpadButton->isEnabled(), open);
    QCOMPARE(window->SettingsButton->toolTip(), openTip);
    QCOMPARE(window->OutpadButton->toolTip(), openTip);
    // Enter does not open a dialog that can only fail either.
    int dialogs = 0;
    // Counts the dialogs and cancels each one, so no row goes on to a real assign.
    window->SetDialogRunner([&](TAssignDialog&) {
        ++dialogs;
        return false;
    });
    window->Table->setFocus();
    QTest::keyClick(window->Table, Qt::Key_Return);
    QCOMPARE(dialogs, assign ? 1 : 0);
    // With no dialog to see, the status line must say why nothing happened, in the same words as
    // the button's tooltip.
    if (!assign)
        QCOMPARE(window->StatusLabel->text(), assignTip);
}

// What the person types is checked before Assign is on; the dialog says who
// has the address.
void tst_FinderWindow::assignChecksTheAddress_data()
{
    // Each row has what is typed, what the library answers for it, and what the dialog must make
    // of it. The last column lists the library's own checks for the typed address, as address and
    // then the MAC of the board that is to get it.
    QTest::addColumn<QString>("ip");
    QTest::addColumn<uint>("use"); // the stand-in's answer
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("checks");
    QTest::newRow("free") << "198.51.100.3" << uint(VCN_ADDRESS_FREE) << "" << true << ""
                          << QStringList{"198.51.100.3 02:4b:56:00:00:05"};
    QTest::newRow("in use by a host")
        << "198.51.100.7" << uint(VCN_ADDRESS_IN_USE) << "02:00:5e:00:00:07" << false
        << "198.51.100.7 is in use by another device (MAC 02:00:5e:00:00:07): a computer, printer "
           "or controller that is not in this list. Choose another address."
        << QStringList{"198.51.100.7 02:4b:56:00:00:05"};
    // The library would answer that the address is free, yet it is refused: the list of boards is
    // looked at first, and the library is not asked at all.
    QTest::newRow("a listed board's address, not asked")
        << "198.51.100.10" << uint(VCN_ADDRESS_FREE) << "" << false
        << "198.51.100.10 is the address of the board 02:4b:56:00:00:0a in this list. Choose "
           "another address."
        << QStringList{};
    // No board is listed at .20, so the library is asked. The MAC in its answer is then looked up
    // in the list, which lets the text name a board rather than an unknown device.
    QTest::newRow("in use by a listed board that moved")
        << "198.51.100.20" << uint(VCN_ADDRESS_IN_USE) << "02:4b:56:00:00:0a" << false
        << "198.51.100.20 is in use by the board 02:4b:56:00:00:0a in this list. Choose another "
           "address."
        << QStringList{"198.51.100.20 02:4b:56:00:00:05"};
    QTest::newRow("this computer")
        << "198.51.100.1" << uint(VCN_ADDRESS_OWN) << "" << false
        << "198.51.100.1 is this computer's own address. Choose another address."
        << QStringList{"198.51.100.1 02:4b:56:00:00:05"};
    // An address that cannot be checked is no proof of a conflict, so Assign stays on and the text
    // leaves the decision to the person.
    QTest::newRow("cannot be checked")
        << "198.51.100.30" << uint(VCN_ADDRESS_UNCHECKED) << "" << true
        << "198.51.100.30 cannot be checked from here: no interface of this computer is on its "
           "subnet. Make sure no other device has it."
        << QStringList{"198.51.100.30 02:4b:56:00:00:05"};
}

void tst_FinderWindow::assignChecksTheAddress()
{
    QFETCH(QString, ip);
    QFETCH(uint, use);
    QFETCH(QString, device);
    QFETCH(bool, allowed);
    QFETCH(QString, text);
    QFETCH(QStringList, checks);
    TAddressAnswer answer;
    answer.Use = use;
    // "02:00:5e:00:00:07" without its colons is 12 hex digits, which give the 6 bytes. A row
    // without a device gives no bytes, so nothing is copied and Mac keeps its initial value.
    const QByteArray mac = QByteArray::fromHex(device.toLatin1().replace(':', ""));
    std::copy(mac.begin(), mac.end(), answer.Mac.begin());
    // Set before the dialog is opened, as the worker reads the table of answers without further
    // word from the test.
    library->addresses.insert(ip, answer);
    QVERIFY(FindNow());
    Select(RowOf(QStringLiteral("02:4b:56:00:00:05")));
    bool accepted = false;
    window->SetDialogRunner([&](TAssignDialog& dialog) {
        // The dialog exists only while the runner is called, so the spy and the waits have to be
        // in here.
        QSignalSpy checked(&dialog, &TAssignDialog::CheckFinished);
        [&] {
            QVERIFY(checked.wait(10000)); // the suggestion's check
            QVERIFY(dialog.Cleared());
            dialog.IPEdit->selectAll();
            QTest::keyClicks(dialog.IPEdit, ip);
            // The approval belongs to the suggested address and must end with the first change, or
            // a quick Enter would send an address that was not checked.
            QVERIFY(!dialog.Cleared());
            // The signal also comes when the list of boards gives the answer without the library,
            // so the row that asks nothing does not hang here.
            QVERIFY(checked.wait(10000));
            QCOMPARE(dialog.Buttons->button(QDialogButtonBox::Ok)->isEnabled(), allowed);
            QCOMPARE(dialog.CheckLabel->text(), text);
            QCOMPARE(dialog.CheckLabel->isHidden(), text.isEmpty());
            // Called even when the button is off, to show that accept() also refuses an address in
            // use, since the button's state does not guard a direct call.
            dialog.accept();
            accepted = dialog.result() == QDialog::Accepted;
        }();
        return accepted;
    });
    QSignalSpy assigned(window.get(), &TFinderWindow::AssignFinished);
    window->AssignSelected();
    QCOMPARE(accepted, allowed);
    // After a refusal no assign is started, so a wait for its signal would only run out.
    if (allowed)
        QVERIFY(assigned.wait(10000));
    // The suggestion, then what was typed; checked once.
    QCOMPARE(library->Checks(), QStringList{"198.51.100.2 02:4b:56:00:00:05"} + checks);
    // Only the address was typed, so the mask and the gateway are still the suggested ones.
    QCOMPARE(library->Assigns(),
             allowed ? QStringList{"02:4b:56:00:00:05 " + ip + " 255.255.255.0 198.51.100.254"}
                     : QStringList{});
}

// The suggestion is never an address that a device answers for.
void tst_FinderWindow::suggestionSkipsAddressesInUse()
{
    // The list of boards does not contain these two devices, so the suggestion from the list alone
    // would be .2. Only the answers to the checks can move it on, past .3, to .4.
    TAddressAnswer host;
    host.Use = VCN_ADDRESS_IN_USE;
    host.Mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x02};
    library->addresses.insert(QStringLiteral("198.51.100.2"), host);
    // The same answer is used again with another MAC; the table holds a copy, so the entry for .2
    // does not change.
    host.Mac[5] = 0x03;
    library->addresses.insert(QStringLiteral("198.51.100.3"), host);
    QVERIFY(FindNow());
    Select(RowOf(QStringLiteral("02:4b:56:00:00:05")));
    QString shown;
    window->SetDialogRunner([&](TAssignDialog& dialog) {
        QSignalSpy checked(&dialog, &TAssignDialog::CheckFinished);
        [&] {
            QVERIFY(checked.wait(10000));
            // Three addresses are asked for, but the dialog reports once, when the search has
            // ended. A signal for each address would let a person see a suggestion that is about
            // to be replaced.
            QCOMPARE(checked.size(), 1);
        }();
        shown = dialog.IPEdit->text();
        return dialog.Cleared();
    });
    QSignalSpy assigned(window.get(), &TFinderWindow::AssignFinished);
    window->AssignSelected();
    QVERIFY(assigned.wait(10000));
    QCOMPARE(shown, QStringLiteral("198.51.100.4"));
    QCOMPARE(library->Checks(),
             (QStringList{"198.51.100.2 02:4b:56:00:00:05", "198.51.100.3 02:4b:56:00:00:05",
                          "198.51.100.4 02:4b:56:00:00:05"}));
    QCOMPARE(library->Assigns(),
             QStringList{"02:4b:56:00:00:05 198.51.100.4 255.255.255.0 198.51.100.254"});
}

// A dialog left before its check ended: the window checks before it sends,
// and says who has the address instead of that the board did not answer.
void tst_FinderWindow::assignRefusedWhenTheDialogDidNotCheck()
{
    TAddressAnswer host;
    host.Use = VCN_ADDRESS_IN_USE;
    host.Mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x07};
    library->addresses.insert(QStringLiteral("198.51.100.7"), host);
    // If the settings were sent after all, the box would say that the board did not answer. The
    // text below can therefore come only from the check before sending.
    library->assignCode = ETIMEDOUT;
    QVERIFY(FindNow());
    Select(RowOf(QStringLiteral("02:4b:56:00:00:05")));
    window->SetDialogRunner([](TAssignDialog& dialog) {
        // The address is set and the dialog left at once, with no event loop in between, so the
        // dialog's own check of it cannot have ended.
        dialog.IPEdit->setText(QStringLiteral("198.51.100.7"));
        return true;
    });
    QSignalSpy assigned(window.get(), &TFinderWindow::AssignFinished);
    window->AssignSelected();
    // The signal comes although nothing was sent: it marks the end of the attempt, whatever its
    // outcome.
    QVERIFY(assigned.wait(10000));
    QCOMPARE(library->Assigns(), QStringList{});
    QCOMPARE(boxes->Requests().size(), 1);
    QCOMPARE(boxes->Requests().first().Title, QStringLiteral("Address not assigned"));
    QCOMPARE(boxes->Requests().first().Text,
             QStringLiteral("198.51.100.7 is in use by another device (MAC 02:00:5e:00:00:07): a "
                            "computer, printer or controller that is not in this list. Choose "
                            "another address."));
}

// Makes a full QApplication, which widgets, focus, the clipboard and the signals from worker
// threads need.
QTEST_MAIN(tst_FinderWindow)
#include "tst_finder_window.moc"
