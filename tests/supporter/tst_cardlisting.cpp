/*
 * Runs BuildForms of a setup supporter on a small main window and checks what the card listing
 * leaves behind: the list window, the header caption, the help sentence and the File menu entry.
 * init gives each slot and data row a fresh window, a stub library name and a card count in the
 * environment. A slot then assigns the card-text callback, calls BuildForms and reads the results.
 * The callback has to be assigned first, because without it BuildForms skips the listing.
 */
#include "help_form.h"
#include "llvcwdm.h"
#include "pci_form.h"
#include "setup_supporter.h"
#include "setup_supporter_testing.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

// The installed-cards listing against stand-in driver libraries. The binding
// lives for the whole process, so the slots run from "nothing bound" to
// "complete library bound" in declaration order.
class tst_CardListing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unassignedCallbackListsNothing();
    void listing_data();
    void listing();
    void fileMenuEntry_data();
    void fileMenuEntry();
    void menuEntryShowsTheWindowAgain();
    void callbackErrorEndsBuildForms();

private:
    void MakeMain(const QStringList& menus, bool withMenuBar = true);
    std::unique_ptr<QMainWindow> main;
    // Its parent is main, so resetting or replacing that window destroys it too; the pointer is
    // good from MakeMain until then.
    TSetupSupporter* supporter = nullptr;
};

void tst_CardListing::MakeMain(const QStringList& menus, bool withMenuBar)
{
    main = std::make_unique<QMainWindow>();
    main->resize(873, 751);
    main->setCentralWidget(new QWidget(main.get()));
    // menuBar() creates a bar when there is none, so the case without one must not call it at all.
    if (withMenuBar) {
        for (const QString& caption : menus)
            main->menuBar()->addMenu(caption)->addAction("&Exit");
    }
    supporter = new TSetupSupporter(main.get());
    TSetupSupporter::ApplySettingsProductValues(*supporter);
    // Set after the product values so that they cannot overwrite it; the captions expected below
    // contain "Series" because of it.
    supporter->SetbSeries(true);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main.get()));
}

void tst_CardListing::init()
{
    MakeMain({"&File", "&Help"});
    SetCardDriverFileName(STUB_COMPLETE);
    qputenv("VCWDM_STUB_CARDS", "1");
}

void tst_CardListing::cleanup()
{
    main.reset();
}

void tst_CardListing::unassignedCallbackListsNothing()
{
    supporter->BuildForms();
    // With no callback there is no list window and no menu entry, and the header still gets the
    // caption for a found card.
    QVERIFY(!supporter->PCIForm());
    QVERIFY(!main->findChild<QAction*>("DisplayPCI"));
    QCOMPARE(supporter->HeaderLabel()->text(), QString("KVQ-7720 Series Settings Program"));
    QVERIFY(!CardDriverBound()); // the library was not even loaded
    // The name is tested without calling it: the function pointer is still null.
    QVERIFY(!GetNumCards());
}

void tst_CardListing::listing_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QByteArray>("cards");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<bool>("bound");

    QTest::addColumn<QList<int>>("expectedAsked"); // card indexes the callback is asked for

    const QString none = "No Card Found";
    // Rows that must find nothing bound come first.
    QTest::newRow("missing library") << STUB_MISSING << QByteArray("3")
                                     << QStringList{"A", "B", "C"} << none << false << QList<int>{};
    // The count cannot be resolved here, so the 3 in the environment has no effect and no card
    // text is asked for.
    QTest::newRow("library lacking the count")
        << STUB_LACKS_COUNT << QByteArray("3") << QStringList{"A", "B", "C"} << none << false
        << QList<int>{};
    // The count is enough to list both cards, while bound stays false because one name is
    // unresolved. The row has to precede the first STUB_COMPLETE row, since a binding is kept.
    QTest::newRow("library lacking another name counts")
        << STUB_LACKS_LAST << QByteArray("2") << QStringList{"A", "B"} << "A\nB" << false
        << QList<int>{0, 1};
    // Card 1 is asked for, but its empty text adds no line, not even a blank one.
    QTest::newRow("three cards, empty middle text")
        << STUB_COMPLETE << QByteArray("3") << QStringList{"First card", "", "Third card"}
        << "First card\nThird card" << true << QList<int>{0, 1, 2};
    // Both cards are asked for, yet no line is left, so the result reads as if there were no card.
    QTest::newRow("two empty texts") << STUB_COMPLETE << QByteArray("2") << QStringList{"", ""}
                                     << none << true << QList<int>{0, 1};
    QTest::newRow("no cards") << STUB_COMPLETE << QByteArray("0") << QStringList{} << none << true
                              << QList<int>{};
    QTest::newRow("negative count")
        << STUB_COMPLETE << QByteArray("-4") << QStringList{} << none << true << QList<int>{};
    // Relies on the rows above: the library named here cannot be loaded, but the functions bound
    // earlier stay in use and report the new count of 1.
    QTest::newRow("bound stays bound") << STUB_MISSING << QByteArray("1") << QStringList{"Only"}
                                       << "Only" << true << QList<int>{0};
}

void tst_CardListing::listing()
{
    QFETCH(QString, library);
    QFETCH(QByteArray, cards);
    QFETCH(QStringList, texts);
    QFETCH(QString, memo);
    QFETCH(bool, bound);
    QFETCH(QList<int>, expectedAsked);
    SetCardDriverFileName(library);
    qputenv("VCWDM_STUB_CARDS", cards);
    QList<int> asked;
    // Captures the local list by reference, which holds because BuildForms makes its calls while
    // this slot runs. A wrong sender is turned into text that the memo comparison rejects.
    supporter->SetOnGetCardString([&](QObject* sender, std::int32_t index) {
        if (sender != supporter)
            return QString("wrong sender");
        asked << index;
        // value() returns an empty string for an index outside the list, so a surplus request
        // shows up in asked instead of stopping the test.
        return texts.value(index);
    });

    supporter->BuildForms();

    TPCIForm* pci = supporter->PCIForm();
    QVERIFY(pci);
    QVERIFY(pci->isVisible());
    QCOMPARE(pci->objectName(), QString("PCIForm"));
    QCOMPARE(pci->windowTitle(), QString("KVQ-7720 Cards installed"));
    QVERIFY(pci->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(pci->PCIMemo->toPlainText(), memo);
    QVERIFY(pci->PCIMemo->isReadOnly());
    QVERIFY(pci->PCIMemo->font().bold());
    QCOMPARE(pci->CloseButton->geometry(), QRect(116, 97, 73, 25));
    QCOMPARE(CardDriverBound(), bound);

    QCOMPARE(asked, expectedAsked);

    const bool found = memo != "No Card Found";
    QCOMPARE(supporter->HeaderLabel()->text(), found ? QString("KVQ-7720 Series Settings Program")
                                                     : QString("No KVQ-7720 Series Card Found"));
    // Expected with or without cards: the sentence depends on the callback being assigned, not on
    // the outcome of the listing.
    QVERIFY(supporter->HelpForm()->HelpRich->toPlainText().contains(
        "To see a list of KVQ-7720 cards installed, click \"Display KVQ-7720 Cards Installed\" "
        "under the File "
        "menu."));
    QVERIFY(TSetupSupporterTesting::TimerRunning(*supporter));
}

void tst_CardListing::fileMenuEntry_data()
{
    QTest::addColumn<QStringList>("menus");
    QTest::addColumn<bool>("withMenuBar");
    QTest::addColumn<int>("menuWithEntry"); // -1: none

    QTest::newRow("&File") << QStringList{"&File", "&Help"} << true << 0;
    QTest::newRow("&File after others") << QStringList{"&Edit", "&File", "&Help"} << true << 1;
    QTest::newRow("first of two") << QStringList{"&File", "&File"} << true << 0;
    // The caption is compared with its ampersand, so this one does not match.
    QTest::newRow("without ampersand") << QStringList{"File", "&Help"} << true << -1;
    QTest::newRow("other letter case") << QStringList{"&file", "&Help"} << true << -1;
    QTest::newRow("no menu bar") << QStringList{} << false << -1;
}

void tst_CardListing::fileMenuEntry()
{
    QFETCH(QStringList, menus);
    QFETCH(bool, withMenuBar);
    QFETCH(int, menuWithEntry);
    // Replaces the window made by init, and the supporter with it, so the setting and the callback
    // below have to come after this call.
    MakeMain(menus, withMenuBar);
    supporter->SetUseCardNameB(true);
    supporter->SetOnGetCardString([](QObject*, std::int32_t) { return QString("Card"); });

    supporter->BuildForms();

    QVERIFY(supporter->PCIForm()->isVisible());
    QCOMPARE(supporter->PCIForm()->windowTitle(), QString("KVQ7720 Cards installed"));
    QCOMPARE(supporter->HeaderLabel()->text(), QString("KVQ7720 Series Settings Program"));
    const auto entries = main->findChildren<QAction*>("DisplayPCI");
    if (menuWithEntry < 0) {
        QVERIFY(entries.isEmpty());
        // menuWidget() just reports the bar, whereas menuBar() would create one and make the check
        // pass regardless.
        QVERIFY(!withMenuBar || main->menuWidget());
        return;
    }
    QCOMPARE(entries.size(), 1);
    QMenu* menu = main->menuBar()->actions().at(menuWithEntry)->menu();
    // The entry goes in at the top, which moves &Exit from position 0 to 1.
    QCOMPARE(menu->actions().value(0), entries.first());
    QCOMPARE(menu->actions().value(1)->text(), QString("&Exit"));
    QCOMPARE(entries.first()->text(), QString("Display KVQ7720 Cards Installed"));
    QCOMPARE(entries.first()->parent(), menu);
}

void tst_CardListing::menuEntryShowsTheWindowAgain()
{
    supporter->SetOnGetCardString([](QObject*, std::int32_t) { return QString("Card"); });
    supporter->BuildForms();
    TPCIForm* pci = supporter->PCIForm();
    QVERIFY(QTest::qWaitForWindowActive(pci));
    QTest::keyClick(pci->PCIMemo, Qt::Key_Escape);
    QVERIFY(!pci->isVisible());
    // Closing the window just hides it, so the menu entry brings back the same object and pci
    // stays valid.
    main->findChild<QAction*>("DisplayPCI")->trigger();
    QVERIFY(pci->isVisible());
    pci->CloseButton->click();
    QVERIFY(!pci->isVisible());
    QCOMPARE(pci->PCIMemo->toPlainText(), QString("Card")); // not listed again
}

void tst_CardListing::callbackErrorEndsBuildForms()
{
    supporter->SetOnGetCardString(
        [](QObject*, std::int32_t) -> QString { throw std::runtime_error("card"); });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, supporter->BuildForms());
    // The listing runs before the caption is set and before the help window is scheduled, so the
    // error leaves a label without text and no timer.
    QCOMPARE(supporter->HeaderLabel()->text(), QString());
    QVERIFY(!TSetupSupporterTesting::HelpPending(*supporter));
    QVERIFY(!TSetupSupporterTesting::TimerRunning(*supporter));
}

QTEST_MAIN(tst_CardListing)
#include "tst_cardlisting.moc"
