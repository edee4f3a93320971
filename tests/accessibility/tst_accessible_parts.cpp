// The accessible interfaces of the painted parts, read in-process through
// QAccessible: roles, names, descriptions, states and actions, fast and under
// the sanitizers too. The events need an active bridge, which the offscreen
// platform has not: the AT-SPI tree test (check_tree.py) checks those.
#include "accessible_texts.h"
#include "alert_label.h"
#include "board_highlight.h"
#include "help_form.h"
#include "image_control.h"
#include "main_unit.h"
#include "pci_form.h"
#include "radio_panel.h"
#include "status_announcement.h"
#include "tech_form.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QtTest>

namespace
{

// Returns the interface Qt keeps for the object. Qt's accessibility cache owns it, so callers must
// not delete it.
QAccessibleInterface* face(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

// Every case builds its own widgets, so no state passes from one case to the next.
class tst_AccessibleParts : public QObject
{
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void highlightButton();
    void focusFollowsHighlight();
    void bitPictures_data();
    void bitPictures();
    void statusAnnounced();
    void alertAnnounced();
    void guideWindows();
};

// The text column already holds the result of the function under test, worked out while the table
// is built. That lets one comparing case serve both BitPictureName and HighlightDescription.
void tst_AccessibleParts::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bit 0") << BitPictureName(0) << "IDO 0";
    QTest::newRow("bit 7") << BitPictureName(7) << "IDO 7";
    QTest::newRow("one line") << HighlightDescription({"One line."}) << "One line.";
    // The lines are joined by single line breaks, so the empty entry in the middle becomes the
    // blank line between the paragraphs.
    QTest::newRow("paragraphs") << HighlightDescription({"First.", "", "Second."})
                                << "First.\n\nSecond.";
    QTest::newRow("no lines") << HighlightDescription({}) << "";
}

void tst_AccessibleParts::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// The circle has no text of its own: its name comes from the title and its description from the
// lines of the attached radio panel.
void tst_AccessibleParts::highlightButton()
{
    QWidget parent;
    TRadioPanel panel(&parent);
    panel.SetLines({"This LED is on to indicate power,", "and flickers."});
    auto* highlight = new TBoardHighlight(&parent);
    // The ampersand marks a menu shortcut letter and has to be gone from the spoken name.
    highlight->SetTitle("Power/Activity &LED");
    highlight->SetRadioPanel(&panel);
    QAccessibleInterface* circle = face(highlight);
    QVERIFY(circle);
    QCOMPARE(circle->role(), QAccessible::Button);
    QCOMPARE(circle->text(QAccessible::Name), QString("Power/Activity LED"));
    QCOMPARE(circle->text(QAccessible::Description),
             QString("This LED is on to indicate power,\nand flickers."));
    QVERIFY(circle->state().focusable);
    QVERIFY(!circle->state().focused);
    // Pressing it is a click: the circle lights up and pins.
    highlight->SetCreatePopup(false);
    // The spy is in place before the press and the count is read without running the event loop,
    // so Clicked has to be emitted within doAction.
    QSignalSpy clicked(highlight, &TBoardHighlight::Clicked);
    QVERIFY(circle->actionInterface());
    QCOMPARE(circle->actionInterface()->actionNames(),
             QStringList{QAccessibleActionInterface::pressAction()});
    circle->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 1);
    QVERIFY(highlight->Hovered());
}

// The parent is never shown, so the focused state has to follow the circle entered last, not the
// keyboard focus of a window. The titles differ, which keeps the two circles out of one group.
void tst_AccessibleParts::focusFollowsHighlight()
{
    QWidget parent;
    auto* first = new TBoardHighlight(&parent);
    first->SetTitle("&Ethernet Connector");
    auto* second = new TBoardHighlight(&parent);
    second->SetTitle("&IP Address");
    for (TBoardHighlight* h : {first, second})
        h->SetCreatePopup(false);

    // Calls the enter handler directly. PointerLeft is never called, which is why the first circle
    // is still lit at the end.
    first->PointerEntered(false);
    QVERIFY(face(first)->state().focused);

    // Another one lit: the focus moves there, though the first stays lit.
    second->PointerEntered(false);
    QVERIFY(face(second)->state().focused);
    QVERIFY(!face(first)->state().focused);
    QVERIFY(first->Hovered());
}

// A lit picture is a 0 in the output byte: starting from FF, bit 3 takes away 08 and leaves F7.
void tst_AccessibleParts::bitPictures_data()
{
    QTest::addColumn<int>("bit");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("byteAfter");
    QTest::newRow("IDO 0") << 0 << "IDO 0"
                           << "FE";
    QTest::newRow("IDO 3") << 3 << "IDO 3"
                           << "F7";
    QTest::newRow("IDO 7") << 7 << "IDO 7"
                           << "7F";
}

// Each row gets a new form, so each starts with the byte at FF and its picture unchecked.
void tst_AccessibleParts::bitPictures()
{
    QFETCH(int, bit);
    QFETCH(QString, name);
    QFETCH(QString, byteAfter);
    TForm1 form;
    TImageControl* picture = form.OutImages[bit];
    QAccessibleInterface* box = face(picture);
    QCOMPARE(box->role(), QAccessible::CheckBox);
    QCOMPARE(box->text(QAccessible::Name), name);
    QVERIFY(box->state().checkable);
    QVERIFY(!box->state().checked);

    // The toggle action is a left press: the picture, the byte and the state follow.
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(form.DOByteLabel->text(), byteAfter);
    // Equal cache keys mean that the picture shares the form's own bitmap, which is stricter than
    // looking alike.
    QCOMPARE(picture->Picture().cacheKey(), form.FetOnBitmap.cacheKey());
    QVERIFY(box->state().checked);

    // A click toggles it back, and the state follows the picture there too.
    form.OutImageMouseDown(picture, Qt::LeftButton);
    // The second press sets the same bit again, so FE, F7 or 7F returns to FF.
    QCOMPARE(form.DOByteLabel->text(), QString("FF"));
    QVERIFY(!box->state().checked);

    // The legend pictures are pictures, named.
    QCOMPARE(face(form.LegendImageHigh)->role(), QAccessible::Graphic);
    QCOMPARE(face(form.LegendImageHigh)->text(QAccessible::Name), QString("FET on"));
    QCOMPARE(face(form.IPEdit)->text(QAccessible::Name), QString("Device IP Address"));
}

// The bar's accessible name has to be the latest message, also after the same message came twice.
void tst_AccessibleParts::statusAnnounced()
{
    QStatusBar bar;
    AnnounceStatus(&bar, "Error 111 connecting to 127.0.0.1:1.");
    QCOMPARE(face(&bar)->role(), QAccessible::StatusBar);
    QCOMPARE(face(&bar)->text(QAccessible::Name), QString("Error 111 connecting to 127.0.0.1:1."));
    AnnounceStatus(&bar, "Error 111 connecting to 127.0.0.1:1.");
    AnnounceStatus(&bar, "Connected.");
    QCOMPARE(face(&bar)->text(QAccessible::Name), QString("Connected."));
}

// The label is hidden before its window is shown, because showing the window would otherwise show
// the label with it. ShowAlert itself then has to bring it up.
void tst_AccessibleParts::alertAnnounced()
{
    QWidget window;
    auto* label = new TAlertLabel(&window);
    label->hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    label->ShowAlert("The gateway must be four numbers with dots; 0.0.0.0 means none.");
    QCOMPARE(face(label)->role(), QAccessible::AlertMessage);
    QCOMPARE(face(label)->text(QAccessible::Name),
             QString("The gateway must be four numbers with dots; 0.0.0.0 means none."));
    // isHidden() reads the label's own flag, whereas isVisible() would also depend on the window
    // around it.
    QVERIFY(!label->isHidden());
    label->ShowAlert("The IP address must be four numbers 0 to 255 with dots, e.g. 192.168.1.174.");
    QCOMPARE(
        face(label)->text(QAccessible::Name),
        QString("The IP address must be four numbers 0 to 255 with dots, e.g. 192.168.1.174."));
}

// Each guide window reports the Window role, and its text box carries a name of its own, since a
// reader lands in the box and not on the frame.
void tst_AccessibleParts::guideWindows()
{
    QWidget owner;
    THelpForm help(&owner);
    QCOMPARE(face(&help)->role(), QAccessible::Window);
    QCOMPARE(face(&help)->text(QAccessible::Name), QString("Instructions for Settings utility"));
    QCOMPARE(face(help.HelpRich)->text(QAccessible::Name), QString("How to use this program"));
    TTechForm tech(&owner);
    QCOMPARE(face(&tech)->role(), QAccessible::Window);
    QCOMPARE(face(tech.TechMemo)->text(QAccessible::Name), QString("Technical Support"));
    TPCIForm cards(&owner);
    QCOMPARE(face(&cards)->role(), QAccessible::Window);
    QCOMPARE(face(cards.PCIMemo)->text(QAccessible::Name), QString("Installed cards"));
    // A plain widget window that did not ask stays what Qt makes it.
    QWidget plain;
    QVERIFY(face(&plain)->role() != QAccessible::Window);
}

// Widgets need the QApplication that QTEST_MAIN creates. The moc include is there because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_AccessibleParts)
#include "tst_accessible_parts.moc"
