/*
 * Drives the complete TMainForm the way a user would and checks its widgets, menus, popups and
 * help windows. Its state falls into two phases: before the first paint only the fixed description
 * exists, and a start-up step that runs once afterwards adds the Settings and Options menus and
 * the help window. Tests of the second phase therefore go through showAtDesignSize, which waits
 * for that step and for the board to be centred. A message box recorder surrounds each test, and
 * any box that appears fails it.
 */
#include "board_highlight.h"
#include "board_image.h"
#include "help_form.h"
#include "main_form.h"
#include "message_box_recorder.h"
#include "picture.h"
#include "popup_form.h"
#include "radio_panel.h"
#include "setup_supporter.h"
#include "setup_supporter_testing.h"
#include "tech_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

#include <optional>

namespace
{

// Returns the texts with their "&" shortcut marks, so the expected lists check the shortcut
// letters too.
QStringList captions(const QList<QAction*>& actions)
{
    QStringList c;
    for (QAction* a : actions)
        c << a->text();
    return c;
}

QStringList names(const QList<QAction*>& actions)
{
    QStringList n;
    for (QAction* a : actions)
        n << a->objectName();
    return n;
}

// The caption has to match exactly, "&" included. Gives null when there is no such entry, as is
// the case for "&Options" before the start-up step.
QMenu* topMenu(TMainForm& form, const QString& caption)
{
    for (QAction* a : form.MainMenu1->actions())
        if (a->text() == caption)
            return a->menu();
    return nullptr;
}

// The window at its designed size, shown and through its start-up step.
bool showAtDesignSize(TMainForm& form)
{
    // Popup places depend on this size: a 600x536 board is centred at (873 - 600) / 2 = 136 and
    // (751 - 536) / 2 = 107.
    form.resize(873, 751);
    form.show();
    // Waits for three things in turn and stops at the first that fails: the window is exposed, the
    // start-up step is done, the board stands at its centred place.
    return QTest::qWaitForWindowExposed(&form) &&
           QTest::qWaitFor([&] { return form.StartupDone(); }) &&
           QTest::qWaitFor([&] { return form.BoardImage1->pos() == QPoint(136, 107); });
}

// Counts the paint events a widget receives.
class TPaintCounter : public QObject
{
public:
    explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Count;
        // False passes the event on, so the watched widget still paints itself.
        return false;
    }
    int Count = 0;
};

} // namespace

class tst_MainForm : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void descriptionBeforeShowing();
    void highlightTable();
    void panelsHiddenWithTheirTexts();
    void startupIdleRunsOnceAfterFirstPaint();
    void menuBarAfterFirstPaint();
    void popupPlaces_data();
    void popupPlaces();
    void powerGroupSharesOnePopup();
    void optionsWalkWrapsAround();
    void helpCommandsBeforeStartupDoNothing();
    void helpCommandsShowWindows();
    void startGuideOpensAndPinsPowerPopup();
    void exitEndsProgram();

private:
    // Optional, so that a recorder can be made and destroyed around each test instead of living as
    // long as the test object.
    std::optional<TMessageBoxRecorder> boxes;
};

void tst_MainForm::init()
{
    boxes.emplace();
}

void tst_MainForm::cleanup()
{
    // The requests are copied before reset() destroys the recorder that holds them. The recorder
    // is gone before the check, so a failure here cannot leave it in place for the next test.
    const QList<TMessageBoxRequest> shown = boxes->Requests();
    boxes.reset();
    // The first box's text becomes the failure message. The condition in it keeps first() from
    // being called on an empty list.
    QVERIFY2(shown.isEmpty(), shown.isEmpty() ? "" : qPrintable(shown.first().Text));
}

void tst_MainForm::descriptionBeforeShowing()
{
    TMainForm form;
    QCOMPARE(form.windowTitle(), QString("Setup"));
    QCOMPARE(form.centralWidget()->palette().color(QPalette::Window), QColor(Qt::white));
    // Only the fixed menus are there: the two built from the highlights come with the start-up
    // step.
    QCOMPARE(captions(form.MainMenu1->actions()), (QStringList{"&File", "&Help"}));
    QCOMPARE(captions(form.File1->actions()), QStringList{"&Exit"});
    QCOMPARE(captions(form.Help1->actions()),
             (QStringList{"H&ow to use this program", "&Technical Support"}));
    // This is the designed place. The board moves to (136, 107) only when the window is shown and
    // laid out.
    QCOMPARE(form.BoardImage1->geometry(), QRect(142, 80, 600, 536));
    QVERIFY(form.BoardImage1->Stretch());
    QVERIFY(!form.BoardImage1->AutoSize());
    QCOMPARE(form.BoardImage1->Menu(), form.MainMenu1);
    QCOMPARE(form.BoardImage1->First(), form.PowerHighlight0);
    QCOMPARE(form.BoardImage1->Picture()->Width(), 600);
    QCOMPARE(form.BoardImage1->Picture()->Height(), 536);
    // The board image is the first child of the window's client area.
    QCOMPARE(
        form.centralWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).first(),
        form.BoardImage1);
    // Together these two say that the step is waiting but has not run, since nothing has been
    // painted.
    QVERIFY(form.StartupIdleRegistered());
    QVERIFY(!form.StartupDone());
}

void tst_MainForm::highlightTable()
{
    TMainForm form;
    const QList<TBoardHighlight*> hs = form.BoardImage1->findChildren<TBoardHighlight*>();
    QStringList order;
    for (auto* h : hs)
        order << h->objectName();
    // findChildren returns children in the order they were added. The Options menu lists its
    // entries in this same order, with the two power highlights sharing one.
    QCOMPARE(order,
             (QStringList{"PowerHighlight0", "PowerHighlight1", "IPHighlight", "ETHHighlight",
                          "LedHighlight", "MolexHighlight", "DataHighlight"}));
    QCOMPARE(form.PowerHighlight0->geometry(), QRect(36, 304, 74, 80));
    QCOMPARE(form.DataHighlight->geometry(), QRect(446, 179, 152, 222));
    QCOMPARE(form.IPHighlight->HighlightType(), htSettings);
    QCOMPARE(form.LedHighlight->HighlightType(), htOptions);
    QCOMPARE(form.PowerHighlight1->RadioPanel(), form.PowerPanel);
    QCOMPARE(form.MolexHighlight->RadioPanel(), form.IDO0Panel);
    QCOMPARE(form.PowerHighlight0->Title(), QString("Main/VBB &Power"));
    // Being in one group is what lets the two power connectors share a popup and a menu entry, as
    // the later tests check.
    QVERIFY(form.PowerHighlight0->SameGroup(form.PowerHighlight1));
}

void tst_MainForm::panelsHiddenWithTheirTexts()
{
    TMainForm form;
    QVERIFY(showAtDesignSize(form));
    for (TRadioPanel* p : {form.PowerPanel, form.IDO0Panel, form.ETHPanel, form.IDO17Panel,
                           form.LEDPanel, form.IPPanel})
        QVERIFY2(!p->isVisible(), qPrintable(p->objectName()));
    // The panel lies partly left of the window, at x = -72. That is intended: its popup is moved
    // onto the screen, which popupPlaces checks.
    QCOMPARE(form.ETHPanel->geometry(), QRect(-72, 296, 201, 9));
    QCOMPARE(form.LEDPanel->Lines(),
             QStringList{"This LED is on to indicate power, and flickers to indicate activity."});
    QCOMPARE(form.IPEdit->text(), QString("192.168.1.174"));
    QCOMPARE(form.SubnetEdit->text(), QString("255.255.0.0"));
    QCOMPARE(form.GatewayEdit->text(), QString("192.168.1.1"));
    QVERIFY(!form.ChangeNetButton->isEnabled());
    auto* label2 = form.PowerPanel->findChild<QLabel*>("Label2");
    QCOMPARE(label2->text(), QString("V In / VBB"));
    QCOMPARE(label2->geometry(), QRect(24, 16, 97, 17));
    auto* jack = form.PowerPanel->findChild<QLabel*>("Image1");
    QCOMPARE(jack->geometry(), QRect(100, 104, 112, 48));
    // The geometry alone would also pass with a picture that failed to load.
    QVERIFY(!jack->pixmap().isNull());
}

void tst_MainForm::startupIdleRunsOnceAfterFirstPaint()
{
    TMainForm form;
    QVERIFY(showAtDesignSize(form));
    QVERIFY(!form.StartupIdleRegistered());
    // Kept to compare later: a second run of the step would show as another help window, another
    // header label or longer text.
    THelpForm* const help = form.SetSup->HelpForm();
    QVERIFY(help);
    auto* rich = help->findChild<QTextEdit*>("HelpRich");
    const QString text = rich->toPlainText();

    // Later paints and idle moments add nothing: wait for a paint, then for
    // a queued marker, behind which any step the paint queued has run.
    TPaintCounter paints(form.centralWidget());
    // Asks for a repaint, which arrives only once the event loop runs in the wait below. The
    // counter watches the central widget because that one covers the client area.
    form.update();
    QTRY_VERIFY(paints.Count > 0);
    // Calls the step directly as well, so that it is shown to do nothing the second time even when
    // no paint leads to it.
    form.StartupIdle();
    bool idleAfterPaint = false;
    QMetaObject::invokeMethod(
        &form, [&] { idleAfterPaint = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(idleAfterPaint);

    QCOMPARE(form.SetSup->HelpForm(), help);
    QCOMPARE(form.findChildren<THelpForm*>().size(), 1);
    QCOMPARE(form.findChildren<QLabel*>("HeaderLabel").size(), 1);
    QCOMPARE(rich->toPlainText(), text);
}

void tst_MainForm::menuBarAfterFirstPaint()
{
    TMainForm form;
    QVERIFY(showAtDesignSize(form));
    // The new menus go between File and Help, not at the end.
    QCOMPARE(captions(form.MainMenu1->actions()),
             (QStringList{"&File", "&Settings", "&Options", "&Help"}));
    QMenu* settings = topMenu(form, "&Settings");
    QMenu* options = topMenu(form, "&Options");
    QCOMPARE(settings->objectName(), QString("Settings1"));
    QCOMPARE(options->objectName(), QString("Options1"));
    // Seven highlights give six entries: the one of type htSettings goes here, the other six go to
    // Options, where the two power highlights share an entry.
    QCOMPARE(captions(settings->actions()), QStringList{"&IP Address"});
    QCOMPARE(names(settings->actions()), QStringList{"IPAddress1"});
    QCOMPARE(captions(options->actions()),
             (QStringList{"Main/VBB &Power", "&Ethernet Connector", "Power/Activity &LED",
                          "&First Digital Connector", "&Main Digital Connector"}));
    // The object names match the captions with all but letters and digits removed and a 1 added:
    // "Main/VBB &Power" gives MainVBBPower1.
    QCOMPARE(names(options->actions()),
             (QStringList{"MainVBBPower1", "EthernetConnector1", "PowerActivityLED1",
                          "FirstDigitalConnector1", "MainDigitalConnector1"}));
}

void tst_MainForm::popupPlaces_data()
{
    QTest::addColumn<QString>("highlight");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("frame");
    // Board laid out at (142, 80), centred to (136, 107) on an 873x751 window, screen 1024x768.
    QTest::newRow("power") << "PowerHighlight0"
                           << "Main/VBB Power" << QRect(258, 443, 313, 270);
    // The panel is at (-72, 296) and the board's shift is (-6, +27), which gives (-78, 323). The
    // left edge is then brought to 0, while y stays as it is.
    QTest::newRow("ethernet, moved onto the screen")
        << "ETHHighlight"
        << "Ethernet Connector" << QRect(0, 323, 201, 122);
    QTest::newRow("led") << "LedHighlight"
                         << "Power/Activity LED" << QRect(0, 179, 201, 122);
    QTest::newRow("first digital") << "MolexHighlight"
                                   << "First Digital Connector" << QRect(738, 123, 201, 122);
    QTest::newRow("main digital") << "DataHighlight"
                                  << "Main Digital Connector" << QRect(738, 331, 201, 122);
    QTest::newRow("network") << "IPHighlight"
                             << "IP Address" << QRect(258, 35, 345, 198);
}

void tst_MainForm::popupPlaces()
{
    QFETCH(QString, highlight);
    QFETCH(QString, caption);
    QFETCH(QRect, frame);
    TMainForm form;
    QVERIFY(showAtDesignSize(form));
    auto* h = form.BoardImage1->findChild<TBoardHighlight*>(highlight);
    h->PointerEntered(false);
    QVERIFY(h->Popup());
    // The window title is the highlight's caption without its "&".
    QCOMPARE(h->Popup()->windowTitle(), caption);
    QCOMPARE(h->Popup()->frameGeometry(), frame);
    QVERIFY(h->Popup()->isVisible());
}

void tst_MainForm::powerGroupSharesOnePopup()
{
    TMainForm form;
    QVERIFY(showAtDesignSize(form));
    // Enters the second connector on purpose: the first has to light up with it, but the popup
    // belongs to the one that was entered.
    form.PowerHighlight1->PointerEntered(false);
    QVERIFY(form.PowerHighlight0->Hovered());
    QVERIFY(form.PowerHighlight1->Hovered());
    TPopupForm* popup = form.PowerHighlight1->Popup();
    QVERIFY(popup);
    QVERIFY(!form.PowerHighlight0->Popup());
    // The panel itself is moved into the popup, not copied, so the shared panel is in one place at
    // a time.
    QCOMPARE(form.PowerPanel->parentWidget(), popup);
    QCOMPARE(popup->StatusMemo()->toPlainText(),
             QString("12V power is provided via one or the other of these connectors. This is "
                     "both main board power and VBB for the digital outputs."));
    // The popup is 313 wide, so the memo keeps 6 pixels on either side: 313 - 2 * 6 = 301.
    QCOMPARE(popup->StatusMemo()->geometry(), QRect(6, 162, 301, 58));
    // Clicking the other member of the group has to check the same entry, the first one in
    // Options.
    form.PowerHighlight0->Click();
    QVERIFY(topMenu(form, "&Options")->actions()[0]->isChecked());
}

void tst_MainForm::optionsWalkWrapsAround()
{
    TMainForm form;
    QVERIFY(showAtDesignSize(form));
    QAction* first = topMenu(form, "&Options")->actions().first();
    // Triggering the shared entry opens the popup on PowerHighlight0, the first of its group.
    first->trigger();
    TPopupForm* power = form.PowerHighlight0->Popup();
    QVERIFY(power && power->isVisible());
    // Going back from the first entry wraps to the last, which is the main digital connector. The
    // walk hides the popup it leaves and pins the one it reaches.
    QTest::mouseClick(power->PreviousButton(), Qt::LeftButton);
    QVERIFY(power->isHidden());
    QVERIFY(form.DataHighlight->Popup()->isVisible());
    QVERIFY(form.DataHighlight->Pinned());
    // Going on from the last entry returns to the first. The same popup object is shown again, so
    // the pointer taken earlier is still valid.
    QTest::mouseClick(form.DataHighlight->Popup()->NextButton(), Qt::LeftButton);
    QVERIFY(form.DataHighlight->Popup()->isHidden());
    QVERIFY(power->isVisible());
    QVERIFY(first->isChecked());
}

void tst_MainForm::helpCommandsBeforeStartupDoNothing()
{
    TMainForm form;
    // Both commands can be triggered although the help window does not exist yet. They must
    // neither fail nor create it.
    form.Howtousethisprogram1->trigger();
    form.TechnicalSupport1->trigger();
    QVERIFY(!form.SetSup->HelpForm());
}

void tst_MainForm::helpCommandsShowWindows()
{
    TMainForm form;
    QVERIFY(showAtDesignSize(form));
    THelpForm* help = form.SetSup->HelpForm();
    QTRY_VERIFY(help->isVisible()); // opens by itself
    // The text shows from its title, not scrolled to the closing lines.
    auto* rich = help->findChild<QTextEdit*>("HelpRich");
    // Adding text can leave the cursor, and with it the view, at the end. Both are checked,
    // because either could be wrong alone.
    QCOMPARE(rich->textCursor().position(), 0);
    QCOMPARE(rich->verticalScrollBar()->value(), 0);
    help->close();
    QVERIFY(help->isHidden());
    form.Howtousethisprogram1->trigger();
    QVERIFY(help->isVisible());
    // Opening help by command must not leave the supporter's timer running.
    QVERIFY(!TSetupSupporterTesting::TimerRunning(*form.SetSup));
    form.TechnicalSupport1->trigger();
    QVERIFY(form.SetSup->TechForm()->isVisible());
    // A second trigger with the window already open must leave it open, not toggle it.
    form.TechnicalSupport1->trigger();
    QVERIFY(form.SetSup->TechForm()->isVisible());
}

void tst_MainForm::startGuideOpensAndPinsPowerPopup()
{
    TMainForm form;
    QVERIFY(showAtDesignSize(form));
    THelpForm* help = form.SetSup->HelpForm();
    QTRY_VERIFY(help->isVisible());
    auto* start = help->findChild<QPushButton*>("StartButton");
    // One click has to do all that follows: close help, open and pin the power popup, light up
    // both connectors and check the menu entry.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(help->isHidden());
    QVERIFY(form.PowerHighlight0->Popup()->isVisible());
    QVERIFY(form.PowerHighlight0->Pinned());
    QVERIFY(form.PowerHighlight1->Hovered());
    QVERIFY(topMenu(form, "&Options")->actions()[0]->isChecked());
}

void tst_MainForm::exitEndsProgram()
{
    // Made with new so that it can be deleted before the last checks, which are about what remains
    // after the form is gone.
    auto* form = new TMainForm;
    QVERIFY(showAtDesignSize(*form));
    // A popup and the support window are opened first, so that the exit and the deletion are
    // tested with extra windows around.
    form->PowerHighlight0->PointerEntered(false);
    form->TechnicalSupport1->trigger();
    // QPointer becomes null when its object is destroyed, so it shows whether the popup went with
    // the form.
    QPointer<QWidget> popup = form->PowerHighlight0->Popup();
    QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
    // File > Exit from inside the program's event loop, which it must end
    // itself, not as the last window closed; the second timer only keeps a
    // broken program from hanging the test.
    QApplication::setQuitOnLastWindowClosed(false);
    // A zero timer fires only once exec() is running. Triggering Exit before that would ask a loop
    // that has not started to quit.
    QTimer::singleShot(0, form, [form] { form->Exit2->trigger(); });
    QTimer guard;
    guard.setSingleShot(true);
    // Leaves with code 3, so a program that ignores Exit fails the comparison with 0 after ten
    // seconds.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    guard.start(10000);
    const int exitCode = QApplication::exec();
    guard.stop();
    QCOMPARE(exitCode, 0);
    QCOMPARE(quit.count(), 1);
    // Exit hides the form but does not delete it, so the pointer is still good for the delete
    // below.
    QVERIFY(form->isHidden());
    delete form; // the windows it owns go with it
    QVERIFY(popup.isNull());
    // topLevelWidgets() includes hidden windows, so a window that was only closed, or left over
    // from an earlier test, would be found here.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Expands to a main() that creates the QApplication the widgets need. The moc output is included
// after it because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(tst_MainForm)
#include "tst_main_form.moc"
