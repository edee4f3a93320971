/*
 * Drives the highlight circles on a board picture and checks what they light, which popup they
 * open and how the menus follow. A case builds a Fixture, adds panels and circles, and calls
 * show(), which waits until the board has settled and the circles have made their images; menus
 * and looks are read after that. The circles are then driven by direct calls to PointerEntered,
 * PointerLeft and Click, by menu actions or by the popup's buttons. TBoardHighlightTesting gives
 * access to state such as the three images and the group members. The mouse cursor is shared by
 * all cases, because leaving a circle depends on where it is.
 */
#include "board_highlight.h"
#include "board_highlight_testing.h"
#include "board_image.h"
#include "picture.h"
#include "popup_form.h"
#include "radio_panel.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using T = TBoardHighlightTesting;

namespace
{

// Adds nothing to its base; the different class alone is enough to leave the circles on it without
// a group.
class DerivedBoard : public TBoardImage
{
public:
    using TBoardImage::TBoardImage;
};

// A main window with "&File" and "&Help", a black 600x536 board and its circles.
struct Fixture {
    // Owns the menus, the client widget, the board and, through them, the panels and circles, so a
    // case deletes nothing itself.
    QMainWindow window;
    TBoardImage* board = nullptr;
    QMenu* file = nullptr;
    // Stays null when the fixture is built without a Help menu.
    QMenu* help = nullptr;

    explicit Fixture(bool withHelp = true)
    {
        window.setObjectName("Main");
        auto* client = new QWidget;
        window.setCentralWidget(client);
        // Keeps the bar inside the window on platforms that would otherwise move it to a global
        // one.
        window.menuBar()->setNativeMenuBar(false);
        file = window.menuBar()->addMenu("&File");
        if (withHelp)
            help = window.menuBar()->addMenu("&Help");
        board = new TBoardImage(client);
        board->SetAutoSize(false);
        board->setGeometry(142, 80, 600, 536);
        board->SetMenu(window.menuBar());
        // On black, a pixel of a circle's image shows the circle's own tint and nothing else,
        // which makes the expected colours simple.
        QImage black(600, 536, QImage::Format_RGB32);
        black.fill(Qt::black);
        TPicture picture;
        picture.SetGraphic(black);
        board->SetPicture(picture);
        window.resize(873, 751);
    }

    // The panel starts on the client widget at its laid-out place; a popup that opens for its
    // circle takes it over as a child.
    TRadioPanel* panel(const QRect& r, const QString& line = QString())
    {
        auto* p = new TRadioPanel(window.centralWidget());
        p->setGeometry(r);
        if (!line.isEmpty())
            p->SetLines({line});
        return p;
    }

    // Type and title have to be set before the panel: a panel that already serves one group is
    // refused to a circle of another, and the group is told by type and title.
    TBoardHighlight* add(const QString& name, const QRect& r, THighlightType type,
                         const QString& title, TRadioPanel* panel = nullptr)
    {
        auto* h = new TBoardHighlight(board);
        h->setObjectName(name);
        h->setGeometry(r);
        h->SetHighlightType(type);
        h->SetTitle(title);
        h->SetRadioPanel(panel);
        return h;
    }

    // Returns false when a wait times out. Panels and circles have to be added first, because the
    // menus and images checked later come from what is there when the window is shown.
    bool show()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        const auto hs = board->findChildren<TBoardHighlight*>();
        // The board starts at (142, 80) and moves to (136, 107) once shown. The popup positions
        // that the cases expect build on the second place.
        if (!QTest::qWaitFor([&] { return board->pos() == QPoint(136, 107); }))
            return false;
        // A circle that is not visible is left out, since waiting for its images could run into
        // the timeout.
        return QTest::qWaitFor([&] {
            for (auto* h : hs)
                if (!h->ImagesMade() && h->isVisible())
                    return false;
            return true;
        });
    }

    QStringList topCaptions() const
    {
        QStringList c;
        for (QAction* a : window.menuBar()->actions())
            c << a->text();
        return c;
    }

    // Compares the whole caption, ampersand included, and returns null when no menu has it.
    QMenu* topMenu(const QString& caption) const
    {
        for (QAction* a : window.menuBar()->actions())
            if (a->text() == caption)
                return a->menu();
        return nullptr;
    }
};

// To the right of and below the 873 by 751 window when that stands at the screen's origin.
QPoint outsideEverything()
{
    return QPoint(1020, 760);
}

// Qt keeps the child list in stacking order, so the first entry is the lowest widget and the last
// one lies on top.
QList<QWidget*> stacking(QWidget* parent)
{
    return parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

class tst_BoardHighlight : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void defaults();
    void groupMembership_data();
    void groupMembership();
    void imagesMadeFromWhatIsBeneath();
    void typeChangeAfterFirstPaintShowsNothingNew();
    void enterLightsGroupWithOnePopup();
    void leaveOutsideClosesPopup();
    void leaveIntoPopupKeepsItUntilPointerLeavesPopup();
    void clickPinsAndDoneCloses();
    void secondMemberReopensOwnersPopup();
    void activeLookBringsGroupToFront();
    void withoutPopupHoverStays();
    void radioPanelRefusedForOtherGroup();
    void popupWithoutPanel();
    void clickAfterKeyboardCloseReopens();
    void realPointerEnterAndLeave();
    void menusInOrderWithNames();
    void existingNamesCountIgnoringCase();
    void optionsMenuWithoutHelpGoesLast();
    void emptyTitleMakesEmptyTypeMenu();
    void menuItemOpensPinsAndCloses();
    void menuItemClosesSecondMembersPopup();
    void previousAndNextWrapAround();
    void singleItemNextReopensPinned();
    void notOnBoardImage();
    void onePixelHighlight();
};

// Runs before each case and each data row. Without it, a cursor left on a popup's place by one
// case could turn the next case's leave into a move into the popup.
void tst_BoardHighlight::init()
{
    QCursor::setPos(outsideEverything());
}

// A circle needs neither parent nor board for its defaults. Changing the type changes the ring
// colour and the factors with it.
void tst_BoardHighlight::defaults()
{
    TBoardHighlight h;
    QCOMPARE(h.size(), QSize(65, 65));
    QCOMPARE(h.HighlightType(), htSettings);
    QCOMPARE(T::RingColor(&h), QColor(255, 255, 0));
    QCOMPARE(T::PlainFactor(&h), 0.5f);
    QCOMPARE(T::MediumFactor(&h), 0.75f);
    QCOMPARE(T::BrightFactor(&h), 1.0f);
    QVERIFY(h.CreatePopup());
    h.SetHighlightType(htOptions);
    QCOMPARE(T::RingColor(&h), QColor(0, 0, 255));
    QCOMPARE(T::PlainFactor(&h), 0.25f);
    h.SetHighlightType(htCalibration);
    QCOMPARE(T::RingColor(&h), QColor(255, 0, 0));
    QCOMPARE(T::MediumFactor(&h), 0.75f);
    // The popup caption loses only the ampersand, while the menu name also loses the slash and the
    // space, as it has to serve as an identifier.
    h.SetTitle("Main/VBB &Power");
    QCOMPARE(T::PopupCaption(&h), QString("Main/VBB Power"));
    QCOMPARE(T::MenuName(&h), QString("MainVBBPower"));
}

void tst_BoardHighlight::groupMembership_data()
{
    QTest::addColumn<QString>("titleB");
    QTest::addColumn<int>("typeB");
    QTest::addColumn<bool>("derivedBoard");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal title and type") << "&Power" << int(htOptions) << false << true;
    QTest::newRow("other type") << "&Power" << int(htSettings) << false << false;
    QTest::newRow("letter case differs") << "&power" << int(htOptions) << false << false;
    QTest::newRow("ampersand elsewhere") << "P&ower" << int(htOptions) << false << false;
    QTest::newRow("derived board class") << "&Power" << int(htOptions) << true << false;
}

// Two circles form a group when the type and the exact title agree, letter case and ampersand
// included, and they sit on a board image that is not of a derived class.
void tst_BoardHighlight::groupMembership()
{
    QFETCH(QString, titleB);
    QFETCH(int, typeB);
    QFETCH(bool, derivedBoard);
    QFETCH(bool, same);
    QWidget host;
    TBoardImage* board = derivedBoard ? new DerivedBoard(&host) : new TBoardImage(&host);
    auto* a = new TBoardHighlight(board);
    a->SetHighlightType(htOptions);
    a->SetTitle("&Power");
    auto* b = new TBoardHighlight(board);
    b->SetHighlightType(THighlightType(typeB));
    b->SetTitle(titleB);
    QCOMPARE(a->SameGroup(b), same);
    QCOMPARE(T::GroupMembers(a).contains(b), same);
    // Every highlight on a board image is a member of its own group.
    QCOMPARE(T::GroupMembers(a).contains(a), !derivedBoard);
}

void tst_BoardHighlight::imagesMadeFromWhatIsBeneath()
{
    Fixture f;
    auto* first = f.add("A", QRect(0, 0, 65, 65), htSettings, "&A");
    // Overlaps the first circle from x = 32 on, so its own pixel (0, 32) lies on the first one's
    // centre at (32, 32).
    auto* second = f.add("B", QRect(32, 0, 65, 65), htSettings, "&B");
    QVERIFY(f.show());
    // Over the black photograph: the plain centre is (20, 20, 0).
    QCOMPARE(T::PlainImage(first).pixelColor(32, 32), QColor(20, 20, 0));
    // The bright factor of a settings circle is 1.0 and the plain one 0.5, hence 41 here against
    // 20 above.
    QCOMPARE(T::BrightImage(first).pixelColor(32, 32), QColor(41, 41, 0));
    // The second circle was made over the first one's plain look.
    QCOMPARE(T::PlainImage(second).pixelColor(0, 32), T::PlainImage(first).pixelColor(32, 32));
    // Painting shows the plain image, corners included.
    const QImage shot = f.board->grab(QRect(0, 0, 65, 65)).toImage();
    QCOMPARE(shot.pixelColor(32, 32), QColor(20, 20, 0));
}

// The images are made once, at the first paint. A later type change reaches the ring colour but
// not the images, so the circle still shows the dark yellow tint.
void tst_BoardHighlight::typeChangeAfterFirstPaintShowsNothingNew()
{
    Fixture f;
    auto* h = f.add("A", QRect(10, 10, 65, 65), htSettings, "&A");
    QVERIFY(f.show());
    const QImage before = T::PlainImage(h);
    h->SetHighlightType(htCalibration);
    QCOMPARE(T::RingColor(h), QColor(255, 0, 0));
    QCOMPARE(T::PlainImage(h), before);
    QCOMPARE(h->grab().toImage().pixelColor(32, 32), QColor(20, 20, 0));
}

void tst_BoardHighlight::enterLightsGroupWithOnePopup()
{
    Fixture f;
    // The board later moves 6 to the left and 27 down, from (142, 80) to (136, 107). The popup
    // therefore opens at (264 - 6, 416 + 27) = (258, 443).
    auto* panel = f.panel(QRect(264, 416, 313, 161), "power text");
    auto* a = f.add("P0", QRect(36, 304, 74, 80), htOptions, "Main/VBB &Power", panel);
    auto* b = f.add("P1", QRect(0, 386, 107, 76), htOptions, "Main/VBB &Power", panel);
    QVERIFY(f.show());

    a->PointerEntered(false);
    QVERIFY(a->Hovered());
    QVERIFY(b->Hovered());
    QVERIFY(a->Popup());
    // The whole group lights up, but only the circle that was entered makes and owns the popup.
    QVERIFY(!b->Popup());
    QVERIFY(a->Popup()->isVisible());
    QCOMPARE(a->Popup()->windowTitle(), QString("Main/VBB Power"));
    QCOMPARE(a->Popup()->Tag(), int(htOptions));
    QCOMPARE(a->Popup()->StatusMemo()->toPlainText(), QString("power text"));
    // The panel has moved from the client widget into the popup, whose width is the panel's 313.
    QCOMPARE(panel->parentWidget(), a->Popup());
    QCOMPARE(a->Popup()->size(), QSize(313, 270));
    QCOMPARE(a->Popup()->minimumSize(), QSize(313, 270));
    // Placed where the panel was laid out, moved as far as the board moved.
    QCOMPARE(a->Popup()->pos(), QPoint(258, 443));
}

void tst_BoardHighlight::leaveOutsideClosesPopup()
{
    Fixture f;
    auto* panel = f.panel(QRect(264, 416, 313, 161));
    auto* a = f.add("P0", QRect(36, 304, 74, 80), htOptions, "&Power", panel);
    auto* b = f.add("P1", QRect(0, 386, 107, 76), htOptions, "&Power", panel);
    QVERIFY(f.show());
    a->PointerEntered(false);
    // Has to come before PointerLeft, which uses the cursor's position to tell a real leave from a
    // move into the popup.
    QCursor::setPos(outsideEverything());
    a->PointerLeft(false);
    QVERIFY(a->Popup()->isHidden());
    QVERIFY(!a->Hovered());
    QVERIFY(!b->Hovered());
    // ChosenImage returns a reference, so comparing addresses tells which look is drawn even where
    // two looks have equal pixels. The check retries because the change of look may need the event
    // loop.
    QTRY_COMPARE(&T::ChosenImage(a), &T::PlainImage(a));
    QCOMPARE(&T::ChosenImage(b), &T::PlainImage(b));
}

// When the cursor is on the popup, leaving the circle pins it and sets AutoClose. From then on the
// popup closes itself at the first leave event that finds the cursor outside its rectangle.
void tst_BoardHighlight::leaveIntoPopupKeepsItUntilPointerLeavesPopup()
{
    Fixture f;
    auto* panel = f.panel(QRect(264, 416, 313, 161));
    auto* a = f.add("P0", QRect(36, 304, 74, 80), htOptions, "&Power", panel);
    QVERIFY(f.show());
    a->PointerEntered(false);
    TPopupForm* popup = a->Popup();
    QCursor::setPos(popup->frameGeometry().center());
    a->PointerLeft(false);
    QVERIFY(popup->isVisible());
    QVERIFY(a->Pinned());
    QVERIFY(popup->AutoClose());

    // Moving between the controls inside never closes it.
    QEvent leave(QEvent::Leave);
    // Sent by hand while the cursor still rests at the popup's centre, as when it crosses from one
    // control to another.
    QCoreApplication::sendEvent(popup->StatusMemo(), &leave);
    QCoreApplication::sendEvent(popup->DoneButton(), &leave);
    QVERIFY(popup->isVisible());

    // Leaving the popup's rectangle does.
    QCursor::setPos(popup->frameGeometry().bottomRight() + QPoint(1, 1));
    // The cursor is now one pixel past bottomRight(), which itself still belongs to the rectangle.
    QCoreApplication::sendEvent(popup->DoneButton(), &leave);
    QVERIFY(popup->isHidden());
    QVERIFY(!popup->AutoClose());
    QVERIFY(!a->Hovered());
}

// The cursor is outside everything here, so without the click the leave would close the popup as
// in leaveOutsideClosesPopup. The menu item's check mark follows the pin.
void tst_BoardHighlight::clickPinsAndDoneCloses()
{
    Fixture f;
    auto* panel = f.panel(QRect(264, 416, 313, 161));
    auto* a = f.add("P0", QRect(36, 304, 74, 80), htOptions, "&Power", panel);
    QVERIFY(f.show());
    // value(0) gives null for an empty menu, which the next check catches.
    QAction* item = f.topMenu("&Options")->actions().value(0);
    QVERIFY(item);
    a->PointerEntered(false);
    a->Click();
    QVERIFY(a->Pinned());
    QVERIFY(item->isChecked());
    a->PointerLeft(false); // anywhere: the popup stays
    QVERIFY(a->Popup()->isVisible());
    QTest::mouseClick(a->Popup()->DoneButton(), Qt::LeftButton);
    QVERIFY(a->Popup()->isHidden());
    QVERIFY(!item->isChecked());
    QVERIFY(!a->Hovered());
}

// A closed popup is only hidden and stays with the circle that made it. Another member of the
// group has to find and show that one, not make a second.
void tst_BoardHighlight::secondMemberReopensOwnersPopup()
{
    Fixture f;
    auto* panel = f.panel(QRect(264, 416, 313, 161));
    auto* a = f.add("P0", QRect(36, 304, 74, 80), htOptions, "&Power", panel);
    auto* b = f.add("P1", QRect(0, 386, 107, 76), htOptions, "&Power", panel);
    QVERIFY(f.show());
    a->PointerEntered(false);
    TPopupForm* popup = a->Popup();
    // A mark typed into the memo: it survives only if the popup is neither rebuilt nor filled
    // again.
    popup->StatusMemo()->setPlainText("kept");
    a->PointerLeft(false);
    QVERIFY(popup->isHidden());

    b->PointerEntered(false);
    QVERIFY(!b->Popup());
    QCOMPARE(a->Popup(), popup);
    QVERIFY(popup->isVisible());
    QVERIFY(!a->Pinned());
    QCOMPARE(popup->StatusMemo()->toPlainText(), QString("kept"));
    int popups = 0;
    // topLevelWidgets() lists hidden windows too, so a spare popup that was never shown would also
    // be counted.
    for (QWidget* w : QApplication::topLevelWidgets())
        popups += qobject_cast<TPopupForm*>(w) != nullptr;
    QCOMPARE(popups, 1);
}

void tst_BoardHighlight::activeLookBringsGroupToFront()
{
    Fixture f;
    auto* panel = f.panel(QRect(264, 416, 313, 161));
    auto* a = f.add("P0", QRect(36, 304, 74, 80), htOptions, "&Power", panel);
    auto* other = f.add("X", QRect(300, 300, 65, 65), htOptions, "&Other");
    auto* b = f.add("P1", QRect(0, 386, 107, 76), htOptions, "&Power", panel);
    auto* last = f.add("Y", QRect(400, 300, 65, 65), htOptions, "&Last");
    QVERIFY(f.show());

    // The children start as a, other, b, last. The group moves to the top as b, a, while the other
    // two keep their order.
    b->SetActiveLook(true, true);
    QVERIFY(T::PopupActive(a));
    QVERIFY(T::PopupActive(b));
    // The receiver lowest among the group, the others above it in their order.
    QCOMPARE(stacking(f.board), (QList<QWidget*>{other, last, b, a}));

    b->SetActiveLook(false, true);
    QVERIFY(!T::PopupActive(a));

    // Entering opens the popup, and its window becoming active gives the group the bright look.
    // Activation arrives through the event loop, hence the retry.
    a->PointerEntered(false);
    QTRY_COMPARE(QApplication::activeWindow(), a->Popup());
    QVERIFY(T::PopupActive(a));
    QCOMPARE(&T::ChosenImage(a), &T::BrightImage(a));
    QCOMPARE(&T::ChosenImage(b), &T::BrightImage(b));
    // This time a was entered, so a is the lower of the two and b lies above it.
    QCOMPARE(stacking(f.board).mid(2), (QList<QWidget*>{a, b}));

    // Giving the focus back to the main window takes the bright look away.
    f.window.activateWindow();
    QTRY_VERIFY(!T::PopupActive(a));
    // The circle is still hovered, so it falls back to the medium look and not to the plain one.
    QCOMPARE(&T::ChosenImage(a), &T::MediumImage(a));
}

// In the other cases the light goes out when the popup closes. With no popup to close, a leave
// changes nothing and the circle stays lit.
void tst_BoardHighlight::withoutPopupHoverStays()
{
    Fixture f;
    auto* h = f.add("A", QRect(10, 10, 65, 65), htOptions, "&A");
    h->SetCreatePopup(false);
    QVERIFY(f.show());
    h->PointerEntered(false);
    h->PointerLeft(false);
    QVERIFY(!h->Popup());
    QVERIFY(h->Hovered());
    QCOMPARE(&T::ChosenImage(h), &T::MediumImage(h));
}

void tst_BoardHighlight::radioPanelRefusedForOtherGroup()
{
    Fixture f;
    auto* panel = f.panel(QRect(0, 0, 50, 50));
    // The first circle to take the panel ties it to its group, here options with the title "&A".
    auto* first = f.add("A", QRect(0, 0, 10, 10), htOptions, "&A", panel);
    auto* sameGroup = f.add("A2", QRect(0, 0, 10, 10), htOptions, "&A", panel);
    auto* otherType = f.add("B", QRect(0, 0, 10, 10), htSettings, "&A", panel);
    auto* otherTitle = f.add("C", QRect(0, 0, 10, 10), htOptions, "&a", panel);
    QCOMPARE(first->RadioPanel(), panel);
    QCOMPARE(sameGroup->RadioPanel(), panel);
    QVERIFY(!otherType->RadioPanel());
    QVERIFY(!otherTitle->RadioPanel());
    auto* mine = f.panel(QRect(0, 0, 5, 5));
    otherType->SetRadioPanel(mine);
    otherType->SetRadioPanel(panel); // refused: keeps its previous panel
    QCOMPARE(otherType->RadioPanel(), mine);
}

// The popup would start 38 below the board: 107 + 536 + 38 = 681. With its height of 141 it would
// end at 822, past the screen's 768, so it is moved up to 627.
void tst_BoardHighlight::popupWithoutPanel()
{
    Fixture f;
    auto* h = f.add("A", QRect(10, 10, 65, 65), htOptions, "&A");
    QVERIFY(f.show());
    h->PointerEntered(false);
    TPopupForm* popup = h->Popup();
    QCOMPARE(popup->size(), QSize(194, 141));
    QCOMPARE(popup->StatusMemo()->geometry(), QRect(6, 33, 182, 58));
    QVERIFY(popup->StatusMemo()->toPlainText().isEmpty());
    // 38 pixels below the board's bottom would leave the screen: moved up onto it.
    QCOMPARE(popup->pos(), QPoint(136, 768 - 141));
    // focusWidget() names the child that has or would get the focus, so the check need not wait
    // for the window to become active.
    QCOMPARE(popup->focusWidget(), popup->DoneButton());
}

// No new enter event comes while the pointer rests on the circle, so the click itself has to open
// the popup again, and pin it.
void tst_BoardHighlight::clickAfterKeyboardCloseReopens()
{
    Fixture f;
    auto* h = f.add("A", QRect(10, 10, 65, 65), htOptions, "&A");
    QVERIFY(f.show());
    h->PointerEntered(false);
    h->Popup()->close(); // as by Alt+F4 while the pointer rests on the circle
    QVERIFY(!h->Hovered());
    h->Click();
    QVERIFY(h->Popup()->isVisible());
    QVERIFY(h->Pinned());
    QVERIFY(f.topMenu("&Options")->actions().value(0)->isChecked());
}

// Unlike the other cases, this one lets Qt deliver the enter and leave events, which checks that
// they reach the handlers.
void tst_BoardHighlight::realPointerEnterAndLeave()
{
    Fixture f;
    auto* panel = f.panel(QRect(744, 96, 201, 9));
    auto* h = f.add("M", QRect(516, 49, 76, 49), htOptions, "&First", panel);
    QVERIFY(f.show());
    // (38, 24) is the middle of the 76 by 49 circle.
    QTest::mouseMove(&f.window, h->mapTo(&f.window, QPoint(38, 24)));
    QTRY_VERIFY(h->Hovered());
    QVERIFY(h->Popup() && h->Popup()->isVisible());
    QCursor::setPos(outsideEverything());
    // Bare board away from the circle, so Qt sends the circle its leave event.
    QTest::mouseMove(f.board, QPoint(5, 500));
    QTRY_VERIFY(h->Popup()->isHidden());
    QVERIFY(!h->Hovered());
}

// The options circles are added first, yet Settings comes before Options, and both before Help.
// The two power circles share one item, and the object names are the cleaned titles with a number
// added.
void tst_BoardHighlight::menusInOrderWithNames()
{
    Fixture f;
    auto* p = f.panel(QRect(0, 0, 50, 50));
    f.add("P0", QRect(36, 304, 74, 80), htOptions, "Main/VBB &Power", p);
    f.add("P1", QRect(0, 386, 107, 76), htOptions, "Main/VBB &Power", p);
    f.add("IP", QRect(213, 114, 102, 102), htSettings, "&IP Address");
    f.add("ETH", QRect(0, 186, 133, 101), htOptions, "&Ethernet Connector");
    QVERIFY(f.show());
    QCOMPARE(f.topCaptions(), (QStringList{"&File", "&Settings", "&Options", "&Help"}));
    QMenu* settings = f.topMenu("&Settings");
    QMenu* options = f.topMenu("&Options");
    QCOMPARE(settings->objectName(), QString("Settings1"));
    QCOMPARE(options->objectName(), QString("Options1"));
    QCOMPARE(options->actions().size(), 2);
    QCOMPARE(options->actions()[0]->text(), QString("Main/VBB &Power"));
    QCOMPARE(options->actions()[0]->objectName(), QString("MainVBBPower1"));
    QCOMPARE(options->actions()[1]->objectName(), QString("EthernetConnector1"));
    QCOMPARE(settings->actions()[0]->objectName(), QString("IPAddress1"));
    QVERIFY(!options->actions()[0]->isChecked());
}

void tst_BoardHighlight::existingNamesCountIgnoringCase()
{
    Fixture f;
    // Differs from "Options1" only in case and still uses up the number, so the menu has to take
    // 2.
    QObject taken(&f.window);
    taken.setObjectName("options1");
    f.add("A", QRect(0, 0, 30, 30), htOptions, "&A");
    f.add("B", QRect(40, 0, 30, 30), htOptions, "123");
    QVERIFY(f.show());
    QCOMPARE(f.topMenu("&Options")->objectName(), QString("Options2"));
    // A title without letters gets a made-up, still unique, name.
    QCOMPARE(f.topMenu("&Options")->actions()[1]->objectName(), QString("MenuItem1"));
}

// New menus go in front of Help; without one they are added at the end of the bar.
void tst_BoardHighlight::optionsMenuWithoutHelpGoesLast()
{
    Fixture f(false);
    f.window.menuBar()->addMenu("&View");
    f.add("A", QRect(0, 0, 30, 30), htOptions, "&A");
    QVERIFY(f.show());
    QCOMPARE(f.topCaptions(), (QStringList{"&File", "&View", "&Options"}));
}

// The circle's type still gets its menu, but an empty title adds no item to it.
void tst_BoardHighlight::emptyTitleMakesEmptyTypeMenu()
{
    Fixture f;
    f.add("A", QRect(0, 0, 30, 30), htCalibration, "");
    QVERIFY(f.show());
    QCOMPARE(f.topCaptions(), (QStringList{"&File", "&Calibration", "&Help"}));
    QVERIFY(f.topMenu("&Calibration")->actions().isEmpty());
}

// The item works as a switch: it opens and pins the popup with no pointer involved, then closes
// it, then opens it again.
void tst_BoardHighlight::menuItemOpensPinsAndCloses()
{
    Fixture f;
    auto* h = f.add("A", QRect(0, 0, 30, 30), htOptions, "&A");
    QVERIFY(f.show());
    QAction* item = f.topMenu("&Options")->actions()[0];
    item->trigger();
    QVERIFY(h->Popup() && h->Popup()->isVisible());
    QVERIFY(h->Pinned());
    QVERIFY(item->isChecked());
    item->trigger();
    QVERIFY(h->Popup()->isHidden());
    QVERIFY(!item->isChecked());
    item->trigger();
    QVERIFY(h->Popup()->isVisible());
    QVERIFY(item->isChecked());
}

// The menu item belongs to the group's first circle while the popup belongs to the second, so
// closing has to search the whole group.
void tst_BoardHighlight::menuItemClosesSecondMembersPopup()
{
    Fixture f;
    auto* a = f.add("P0", QRect(0, 0, 30, 30), htOptions, "&Power");
    auto* b = f.add("P1", QRect(40, 0, 30, 30), htOptions, "&Power");
    QVERIFY(f.show());
    b->PointerEntered(false); // the second member makes the group's popup
    b->Click();
    QVERIFY(b->Popup() && !a->Popup());
    QAction* item = f.topMenu("&Options")->actions()[0];
    QVERIFY(item->isChecked());
    item->trigger(); // bound to the first member, which owns no popup
    QVERIFY(b->Popup()->isHidden());
    QVERIFY(!item->isChecked());
}

// The buttons walk the items of the menu: Previous from item 0 goes to item 2, and Next from there
// back to item 0. Each step closes one popup, opens the other pinned and moves the check mark.
void tst_BoardHighlight::previousAndNextWrapAround()
{
    Fixture f;
    QList<TBoardHighlight*> hs;
    for (int i = 0; i < 3; ++i)
        hs << f.add(QString("H%1").arg(i), QRect(70 * i, 0, 30, 30), htOptions,
                    QString("&Item %1").arg(i));
    QVERIFY(f.show());
    const QList<QAction*> items = f.topMenu("&Options")->actions();
    hs[0]->PointerEntered(false);
    QTest::mouseClick(hs[0]->Popup()->PreviousButton(), Qt::LeftButton);
    QVERIFY(hs[0]->Popup()->isHidden());
    QVERIFY(hs[2]->Popup()->isVisible());
    QVERIFY(hs[2]->Pinned());
    QVERIFY(items[2]->isChecked());
    QVERIFY(!items[0]->isChecked());
    QTest::mouseClick(hs[2]->Popup()->NextButton(), Qt::LeftButton);
    QVERIFY(hs[2]->Popup()->isHidden());
    QVERIFY(hs[0]->Popup()->isVisible());
    QVERIFY(items[0]->isChecked());
    QVERIFY(!items[2]->isChecked());
}

// With one item, Next leads back to the same circle. The popup was open by hovering alone and
// comes back pinned and checked.
void tst_BoardHighlight::singleItemNextReopensPinned()
{
    Fixture f;
    auto* h = f.add("IP", QRect(213, 114, 102, 102), htSettings, "&IP Address");
    QVERIFY(f.show());
    h->PointerEntered(false);
    QTest::mouseClick(h->Popup()->NextButton(), Qt::LeftButton);
    QVERIFY(h->Popup()->isVisible());
    QVERIFY(h->Pinned());
    QVERIFY(f.topMenu("&Settings")->actions()[0]->isChecked());
}

// On a plain widget a circle still makes its images and its popup, but two circles of equal type
// and title do not light together. The case never calls window.menuBar(), because that call would
// create a bar.
void tst_BoardHighlight::notOnBoardImage()
{
    QMainWindow window;
    auto* plain = new QWidget;
    window.setCentralWidget(plain);
    window.resize(400, 400);
    auto* a = new TBoardHighlight(plain);
    a->setGeometry(10, 10, 40, 40);
    a->SetTitle("&A");
    auto* b = new TBoardHighlight(plain);
    b->setGeometry(60, 10, 40, 40);
    b->SetTitle("&A");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(a->ImagesMade());
    QVERIFY(!T::MenuBar(a));
    a->PointerEntered(false);
    QVERIFY(!b->Hovered()); // no group steps
    QVERIFY(a->Popup());
    // 38 pixels below the parent's bottom edge, at its left edge.
    QCOMPARE(plain->geometry(), QRect(0, 0, 400, 400));
    QCOMPARE(a->Popup()->pos(), QPoint(0, 438));
    QTest::mouseClick(a->Popup()->NextButton(), Qt::LeftButton); // no menu bar: nothing
    QVERIFY(a->Popup()->isVisible());
}

// The smallest possible circle still has to get an image of its own size, and its one pixel keeps
// the black of the photograph.
void tst_BoardHighlight::onePixelHighlight()
{
    Fixture f;
    auto* h = f.add("Dot", QRect(5, 5, 1, 1), htOptions, "&Dot");
    QVERIFY(f.show());
    QCOMPARE(T::PlainImage(h).size(), QSize(1, 1));
    QCOMPARE(T::PlainImage(h).pixelColor(0, 0), QColor(Qt::black)); // left untinted
}

// Widgets and popups need the QApplication that QTEST_MAIN creates.
QTEST_MAIN(tst_BoardHighlight)
#include "tst_board_highlight.moc"
