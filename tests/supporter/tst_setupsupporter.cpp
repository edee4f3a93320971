/*
 * Drives a setup supporter on a main window that holds two board images. init builds the window
 * and a slot calls BuildForms, which makes the header, the hidden help and support windows and a
 * timer. The timer opens the help window once, and its Start button hides it and sends
 * WM_STARTGUIDE to the first board image, where a recording subclass counts it. Hooks for message
 * boxes and for starting the timer are process-wide, so cleanup takes them out again after each
 * slot.
 */
#include "board_highlight.h" // board_image.h needs the complete type
#include "board_image.h"
#include "help_form.h"
#include "help_text.h"
#include "message_box.h"
#include "setup_supporter.h"
#include "setup_supporter_testing.h"
#include "tech_form.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace
{

// A board image that only records the start of the guided walk.
class RecordingBoardImage : public TBoardImage
{
public:
    using TBoardImage::TBoardImage;
    int Starts = 0;

protected:
    bool event(QEvent* e) override
    {
        // Returning true ends the handling here, so the base class does not see the event and no
        // guided walk runs during the test. Other events go on to the base class.
        if (e->type() == static_cast<QEvent::Type>(WM_STARTGUIDE)) {
            ++Starts;
            return true;
        }
        return TBoardImage::event(e);
    }
};

// Event filter that counts how often a window is shown. It returns false so that the window still
// receives the event.
class ShowCounter : public QObject
{
public:
    int Shows = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            ++Shows;
        return false;
    }
};

} // namespace

// The supporter's windows on a main window: header, help window with its
// timer and Start button, support window.
class tst_SetupSupporter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void buildFormsMakesHeaderAndWindows();
    void helpWindowOpensOnceByTimer();
    void startHidesAndStartsTheFirstBoardImage_data();
    void startHidesAndStartsTheFirstBoardImage();
    void startWithoutBoardImage();
    void supportWindowCloses_data();
    void supportWindowCloses();
    void helpWindowStretchesWithScaling();
    void appendedLinesKeepTheBodyFormat();
    void refusedTimer();
    void windowsDieWithTheMainWindow();

private:
    // Requests caught by the handler that init installs; cleanup expects the list to be empty.
    QList<TMessageBoxRequest> boxes;
    std::unique_ptr<QMainWindow> main;
    TSetupSupporter* supporter = nullptr;
    // Plain sibling created ahead of the images, so the first board image is not the first child
    // and has to be found by its type.
    QWidget* spacer = nullptr;
    // Both images belong to the central widget. Their order of creation in init decides which one
    // counts as the first.
    RecordingBoardImage* image1 = nullptr;
    RecordingBoardImage* image2 = nullptr;
};

void tst_SetupSupporter::init()
{
    // A box would mean a calibration pass ran: recorded, never shown.
    boxes.clear();
    // The handler keeps a pointer to this object, and cleanup replaces it with an empty one.
    // Answering Cancel lets a caller go on without a user.
    SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
        boxes.append(r);
        return QMessageBox::Cancel;
    });
    main = std::make_unique<QMainWindow>();
    main->resize(873, 751);
    auto* central = new QWidget(main.get());
    main->setCentralWidget(central);
    QMenu* file = main->menuBar()->addMenu("&File");
    file->addAction("&Exit");
    main->menuBar()->addMenu("&Help");
    spacer = new QWidget(central);
    image1 = new RecordingBoardImage(central);
    image2 = new RecordingBoardImage(central);
    supporter = new TSetupSupporter(main.get());
    TSetupSupporter::ApplySettingsProductValues(*supporter);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main.get()));
}

void tst_SetupSupporter::cleanup()
{
    // Runs after a failed slot as well, so a timer start replaced by refusedTimer cannot reach the
    // next slot.
    TSetupSupporterTesting::SetTimerStart({});
    // The window goes while the handler is still in place, so a box requested during destruction
    // would be recorded and then counted below.
    main.reset();
    SetMessageBoxHandler({});
    QCOMPARE(boxes.size(), 0);
}

void tst_SetupSupporter::buildFormsMakesHeaderAndWindows()
{
    supporter->BuildForms();

    QLabel* header = supporter->HeaderLabel();
    QVERIFY(header);
    QCOMPARE(header->text(), QString("KVQ-7720 Settings Program"));
    QCOMPARE(header->parentWidget(), main->centralWidget());
    QCOMPARE(header->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(header->width(), main->centralWidget()->width());
    QVERIFY(header->font().bold());
    QCOMPARE(header->font().pointSize(), 18);
    // The header has to follow the central widget when the window is resized after BuildForms.
    main->resize(1000, 751);
    QCOMPARE(header->width(), main->centralWidget()->width());

    THelpForm* help = supporter->HelpForm();
    QVERIFY(help);
    QCOMPARE(help->objectName(), QString("HelpForm"));
    QCOMPARE(help->windowTitle(), QString("Instructions for Settings utility"));
    QCOMPARE(help->parentWidget(), main.get());
    QVERIFY(help->isWindow());
    QVERIFY(help->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!help->isVisible());
    QCOMPARE(help->HelpLabel->text(), QString("How to use this program"));
    QVERIFY(help->HelpRich->isReadOnly());
    QCOMPARE(help->HelpRich->palette().color(QPalette::Base), QColor(221, 221, 221));
    QVERIFY(help->HelpRich->toPlainText().startsWith("Velcor KVQ-7720 Settings Program\n"));
    QVERIFY(!help->HelpRich->toPlainText().contains("To see a list"));
    // The test screen is 1024 x 768.
    QCOMPARE(help->size(), QSize(390, 177));
    // Shown by hand to check the layout, then hidden again, so that the timer still has its first
    // opening to do.
    help->show();
    // The text box takes up all the extra height: 177 - 138 = 39 pixels on top of its base height
    // of 73, which makes 112.
    QCOMPARE(help->HelpRich->geometry(), QRect(0, 24, 390, 73 + 177 - 138));
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1; the gap below the
    // button is 8 pixels.
    QCOMPARE(help->StartButton->geometry().bottom(), 177 - 8 - 1);
    // Half of 390 - 173 is 108.5, so a difference of one pixel is allowed for rounding.
    QVERIFY(qAbs(help->StartButton->x() - (390 - 173) / 2) <= 1);
    help->hide();

    TTechForm* tech = supporter->TechForm();
    QVERIFY(tech);
    QCOMPARE(tech->objectName(), QString("TechForm"));
    QCOMPARE(tech->windowTitle(), QString("Technical Support"));
    QVERIFY(tech->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!tech->isVisible());
    QCOMPARE(tech->size(), QSize(305, 122));
    QCOMPARE(tech->TechMemo->geometry(), QRect(0, 0, 305, 89));
    QCOMPARE(tech->CloseButton->geometry(), QRect(116, 97, 73, 25));
    QVERIFY(tech->TechMemo->isReadOnly());
    // The text is built with CR LF pairs, but the text box returns line feeds alone.
    QCOMPARE(tech->TechMemo->toPlainText(),
             QString("There are several ways to get technical support. First and fastest is to "
                     "skim the relevant sections of the manual. However, some questions require "
                     "personal assistance, and Velcor stands ready to provide that help. You can "
                     "call us weekdays from 8:00 a.m. to 5:00 p.m. Pacific Time at (555) 010-7720 "
                     "for any of your product questions.\n\nIn order to provide the best and "
                     "fastest support possible, we ask that you be at your computer when you "
                     "call, and have the Velcor product manual and Software Master CD at hand."));

    // No card callback was assigned, so there is neither a list window nor a menu entry.
    QVERIFY(!supporter->PCIForm());
    QVERIFY(!main->findChild<QAction*>("DisplayPCI"));
    QVERIFY(TSetupSupporterTesting::HelpPending(*supporter));
    QVERIFY(TSetupSupporterTesting::TimerRunning(*supporter));
}

void tst_SetupSupporter::helpWindowOpensOnceByTimer()
{
    supporter->BuildForms();
    THelpForm* help = supporter->HelpForm();
    // Installed before the event loop runs, so it sees the opening by the timer. Qt drops the
    // filter when this local object is destroyed.
    ShowCounter counter;
    help->installEventFilter(&counter);

    QTRY_VERIFY(help->isVisible());
    QCOMPARE(counter.Shows, 1);
    // The opening clears the pending mark and stops the timer, which is what keeps the window from
    // coming back later.
    QVERIFY(!TSetupSupporterTesting::HelpPending(*supporter));
    QVERIFY(!TSetupSupporterTesting::TimerRunning(*supporter));
    QTRY_VERIFY(QApplication::focusWidget() == help->StartButton);
    // Centred over the main window on its first showing.
    const QPoint offset = help->geometry().center() - main->frameGeometry().center();
    // The tolerance allows for the window frame, which frameGeometry() includes for the main
    // window and geometry() leaves out for the help window.
    QVERIFY2(offset.manhattanLength() <= 8,
             qPrintable(QString("offset %1,%2").arg(offset.x()).arg(offset.y())));

    help->hide();
    // Moved off centre to prove that a later show() keeps the user's position and that centring
    // happens on the first showing alone.
    help->move(help->pos() + QPoint(40, 30));
    const QPoint moved = help->pos();
    help->show(); // as the Help menu does
    QCOMPARE(help->pos(), moved);
    help->hide();
    // Nothing may bring it back by itself: no timer runs, and none fires
    // while a timer of the same period, started only now, ticks three times.
    QVERIFY(!TSetupSupporterTesting::TimerRunning(*supporter));
    QTimer ticks;
    QSignalSpy tick(&ticks, &QTimer::timeout);
    ticks.start(100);
    QTRY_COMPARE(tick.count(), 3);
    QVERIFY(!help->isVisible());
    // One showing by the timer and one by this slot; a third would mean that the window reopened
    // by itself.
    QCOMPARE(counter.Shows, 2);
}

void tst_SetupSupporter::startHidesAndStartsTheFirstBoardImage_data()
{
    QTest::addColumn<int>("key");     // 0: click the button
    QTest::addColumn<bool>("inText"); // the key goes to the text box instead of the button
    QTest::newRow("click") << 0 << false;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << false;
    QTest::newRow("Return") << int(Qt::Key_Return) << false;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << false;
    QTest::newRow("Return in the text") << int(Qt::Key_Return) << true;
    QTest::newRow("Esc in the text") << int(Qt::Key_Escape) << true;
}

void tst_SetupSupporter::startHidesAndStartsTheFirstBoardImage()
{
    QFETCH(int, key);
    QFETCH(bool, inText);
    supporter->BuildForms();
    THelpForm* help = supporter->HelpForm();
    QTRY_VERIFY(help->isVisible());
    // Key presses need an active window to behave as they do for a user, so the slot waits for
    // that first.
    QVERIFY(QTest::qWaitForWindowActive(help));

    // The cast gives both branches of the conditional the same pointer type.
    if (key == 0)
        QTest::mouseClick(help->StartButton, Qt::LeftButton);
    else
        QTest::keyClick(inText ? static_cast<QWidget*>(help->HelpRich) : help->StartButton,
                        Qt::Key(key));

    QVERIFY(!help->isVisible());
    QCOMPARE(image1->Starts, 1);
    QCOMPARE(image2->Starts, 0);
}

void tst_SetupSupporter::startWithoutBoardImage()
{
    // A deleted child leaves its parent's list, so the main window does not delete the images a
    // second time. Start then has nothing to notify and just has to hide the window.
    delete image1;
    delete image2;
    supporter->BuildForms();
    THelpForm* help = supporter->HelpForm();
    QTRY_VERIFY(help->isVisible());
    help->StartButton->click();
    QVERIFY(!help->isVisible());
}

void tst_SetupSupporter::supportWindowCloses_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Close button") << false;
    QTest::newRow("Esc") << true;
}

void tst_SetupSupporter::supportWindowCloses()
{
    QFETCH(bool, escape);
    supporter->BuildForms();
    TTechForm* tech = supporter->TechForm();
    tech->show();
    QVERIFY(QTest::qWaitForWindowActive(tech));
    // Esc is tried from the text and again from the button, because either can have the focus. The
    // window is reopened in between.
    if (escape) {
        QTest::keyClick(tech->TechMemo, Qt::Key_Escape);
        QVERIFY(!tech->isVisible());
        tech->show();
        QVERIFY(QTest::qWaitForWindowActive(tech));
        QTest::keyClick(tech->CloseButton, Qt::Key_Escape);
    } else
        QTest::mouseClick(tech->CloseButton, Qt::LeftButton);
    QVERIFY(!tech->isVisible());
    QCOMPARE(supporter->TechForm(), tech); // hidden, not freed
    tech->show();
    QVERIFY(tech->isVisible());
}

void tst_SetupSupporter::helpWindowStretchesWithScaling()
{
    supporter->BuildForms();
    THelpForm* help = supporter->HelpForm();
    // Called directly with a chosen size, so the result does not depend on the screen the test
    // runs on. 800 x 600 gives the smallest layout, with the button at (305 - 173) / 2 = 66.
    help->ScaleToScreen(QSize(800, 600));
    help->show();
    QCOMPARE(help->size(), QSize(305, 138));
    QCOMPARE(help->HelpRich->geometry(), QRect(0, 24, 305, 73));
    QCOMPARE(help->StartButton->geometry(), QRect(66, 105, 173, 25));
    help->ScaleToScreen(QSize(1200, 900));
    QCOMPARE(help->size(), QSize(458, 207));
    // The text starts below the 24 pixels of the label and leaves 41 at the bottom: a gap of 8,
    // the button's 25 and another gap of 8. At a height of 207 that makes 142.
    QCOMPARE(help->HelpRich->geometry(), QRect(0, 24, 458, 207 - 24 - 41));
    QCOMPARE(help->StartButton->geometry().bottom(), 207 - 8 - 1);
    // The button is moved but keeps its size when the window is scaled.
    QCOMPARE(help->StartButton->size(), QSize(173, 25));
    QVERIFY(qAbs(help->StartButton->x() - (458 - 173) / 2) <= 1);
}

void tst_SetupSupporter::appendedLinesKeepTheBodyFormat()
{
    supporter->BuildForms();
    const QString notFound =
        "VCETHW.dll was not found; it's needed to configure the IP address in this setup "
        "program, and to run the sample.";
    // The two empty strings become blank lines. The text ended in "desire." and two line feeds;
    // inserting three lines before the final empty one makes four line feeds, then the message and
    // one more.
    supporter->AppendHelpLines({QString(), QString(), notFound});

    QTextDocument* doc = supporter->HelpForm()->HelpRich->document();
    // Above the empty line that ends the text, as a rich text box adds lines.
    QVERIFY(doc->toPlainText().endsWith("desire.\n\n\n\n" + notFound + "\n"));
    // The last block is the empty line that ends the text, so the appended message is the one
    // before it.
    QTextBlock last = doc->lastBlock().previous();
    QCOMPARE(last.text(), notFound);
    QTextCursor c(last);
    // At the end of the block the cursor reports the format of the message's last character.
    c.movePosition(QTextCursor::EndOfBlock);
    const QTextCharFormat f = c.charFormat();
    QCOMPARE(f.fontPointSize(), 12.0);
    QCOMPARE(f.fontWeight(), int(QFont::Normal));
    QCOMPARE(f.foreground().color(), QColor(64, 64, 64));
    QCOMPARE(f.fontFamilies().toStringList(), QStringList{"Verdana"});
}

void tst_SetupSupporter::refusedTimer()
{
    // Returns 0 as QObject::startTimer() does when no timer can be started, which BuildForms has
    // to turn into an exception.
    TSetupSupporterTesting::SetTimerStart([](QObject*, int) { return 0; });
    try {
        supporter->BuildForms();
        QFAIL("BuildForms went through without a timer");
    } catch (const EOutOfResources& e) {
        QCOMPARE(QString(e.what()), QString("Not enough timers available"));
    }
    // What was built stays; the help window does not open by itself.
    QVERIFY(supporter->HelpForm());
    QVERIFY(supporter->TechForm());
    // The caption is set before the timer is requested, so it survives the failure.
    QCOMPARE(supporter->HeaderLabel()->text(), QString("KVQ-7720 Settings Program"));
    QVERIFY(!TSetupSupporterTesting::TimerRunning(*supporter));
}

void tst_SetupSupporter::windowsDieWithTheMainWindow()
{
    supporter->BuildForms();
    // QPointer turns null when its object is destroyed, so the pointers can be tested after the
    // window is gone.
    QPointer<THelpForm> help = supporter->HelpForm();
    QPointer<TTechForm> tech = supporter->TechForm();
    QPointer<QLabel> header = supporter->HeaderLabel();
    QPointer<TSetupSupporter> component = supporter;
    // The windows, the header and the supporter itself all depend on the main window through their
    // parents. The reset in cleanup then finds nothing left to delete.
    main.reset();
    QVERIFY(!help && !tech && !header && !component);
}

QTEST_MAIN(tst_SetupSupporter)
#include "tst_setupsupporter.moc"
