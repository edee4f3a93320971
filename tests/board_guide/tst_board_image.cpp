/*
 * Checks how TBoardImage sizes, centres and paints itself, and how it answers the WM_STARTGUIDE
 * message. Geometry tests compare the widget's position, size or picture rectangle with
 * hand-worked numbers, waiting for the event loop where the move comes after showing. The repaint
 * test counts paint events through an event filter, and the last two tests deliver the message
 * directly. Every test builds its own board, so no state passes between them. A function ending in
 * _data fills the rows that its namesake reads with QFETCH.
 */
#include "board_highlight.h"
#include "board_image.h"
#include "picture.h"

#include <QMainWindow>
#include <QPainter>
#include <QtTest>

namespace
{

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the event go on to the widget, so counting does not suppress the
        // painting.
        return false;
    }
};

QImage solid(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

} // namespace

class tst_BoardImage : public QObject
{
    Q_OBJECT
private slots:
    void centring_data();
    void centring();
    void centresOnMainWindowOuterSize();
    void designPositionKeptAtFirstPaint();
    void settersRepaintOnlyOnChange_data();
    void settersRepaintOnlyOnChange();
    void autoSizeTakesPictureSize();
    void emptyPictureNoAutoSize();
    void pictureRect_data();
    void pictureRect();
    void stretchFillsAndLeavesChildren();
    void pictureWriteCopies();
    void startGuideWithoutFirstDoesNothing();
    void startGuideMessageRunsEnterClickLeave();
};

void tst_BoardImage::centring_data()
{
    QTest::addColumn<int>("parent");
    QTest::addColumn<int>("own");
    QTest::addColumn<int>("offset");
    // The difference is 273, and halving it drops the fraction to give 136.
    QTest::newRow("873 - 600") << 873 << 600 << 136;
    QTest::newRow("751 - 536") << 751 << 536 << 107;
    // Integer division rounds toward zero: -1 / 2 is 0 and, two rows down, -3 / 2 is -1. Rounding
    // down would give -1 and -2 instead.
    QTest::newRow("-1 truncates to 0") << 599 << 600 << 0;
    QTest::newRow("-4 halves to -2") << 596 << 600 << -2;
    QTest::newRow("-3 truncates to -1") << 597 << 600 << -1;
}

void tst_BoardImage::centring()
{
    QFETCH(int, parent);
    QFETCH(int, own);
    QFETCH(int, offset);
    QCOMPARE(CenteredOffset(parent, own), offset);
}

void tst_BoardImage::centresOnMainWindowOuterSize()
{
    QMainWindow window;
    auto* client = new QWidget;
    window.setCentralWidget(client);
    auto* board = new TBoardImage(client);
    board->SetAutoSize(false);
    board->setGeometry(142, 80, 600, 536);
    window.resize(873, 751);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With no bars around it the central widget fills the 873x751 window, so left is (873 - 600) /
    // 2 = 136 and top is (751 - 536) / 2 = 107.
    QTRY_COMPARE(board->pos(), QPoint(136, 107));
    QCOMPARE(board->DesignLeft(), 142);
    QCOMPARE(board->DesignTop(), 80);
}

void tst_BoardImage::designPositionKeptAtFirstPaint()
{
    QWidget parent;
    parent.resize(596, 300);
    auto* board = new TBoardImage(&parent);
    board->SetAutoSize(false);
    board->setGeometry(30, 40, 600, 100);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QTRY_VERIFY(board->DesignPositionKept());
    // The parent is 4 pixels narrower than the board, so left is -4 / 2 = -2 and the board
    // overhangs both sides; top is (300 - 100) / 2 = 100.
    QTRY_COMPARE(board->pos(), QPoint(-2, 100));
    QCOMPARE(board->DesignLeft(), 30);
    QCOMPARE(board->DesignTop(), 40);

    // Later moves and paints never change the design position.
    parent.resize(800, 500);
    board->update();
    // Centred again for the new parent size: (800 - 600) / 2 = 100 and (500 - 100) / 2 = 200.
    QTRY_COMPARE(board->pos(), QPoint(100, 200));
    QCOMPARE(board->DesignLeft(), 30);
    QCOMPARE(board->DesignTop(), 40);
}

void tst_BoardImage::settersRepaintOnlyOnChange_data()
{
    QTest::addColumn<QString>("setting");
    QTest::newRow("Stretch") << "Stretch";
    QTest::newRow("Center") << "Center";
    QTest::newRow("Transparent") << "Transparent";
    QTest::newRow("Scale") << "Scale";
}

void tst_BoardImage::settersRepaintOnlyOnChange()
{
    QFETCH(QString, setting);
    QWidget parent;
    parent.resize(200, 200);
    auto* board = new TBoardImage(&parent);
    // With centring off the board is not moved, so the paints counted below come from the setters.
    board->SetCenterOnForm(false);
    TPicture picture;
    picture.SetGraphic(solid(50, 40, Qt::red));
    board->SetPicture(picture);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QTRY_VERIFY(board->DesignPositionKept());
    // Handles events left over from showing the window, so a late first paint is not counted
    // against the setter.
    QCoreApplication::processEvents();

    auto set = [&](bool value) {
        if (setting == "Stretch")
            board->SetStretch(value);
        else if (setting == "Center")
            board->SetCenter(value);
        else if (setting == "Transparent")
            board->SetTransparent(value);
        else
            board->SetScale(value);
    };
    // Scale's starting value is read from the board, while the other three are taken to start
    // false. The first write therefore repeats the present value and the second reverses it.
    const bool present = setting == "Scale" ? board->Scale() : false;

    PaintCounter counter;
    board->installEventFilter(&counter);
    set(present);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);
    set(!present);
    QTRY_VERIFY(counter.paints > 0);
}

void tst_BoardImage::autoSizeTakesPictureSize()
{
    TBoardImage board;
    QCOMPARE(board.size(), QSize(105, 105));
    QVERIFY(board.AutoSize());
    board.move(7, 9);
    TPicture picture;
    picture.SetGraphic(solid(600, 536, Qt::green));
    board.SetPicture(picture);
    // Only the size follows the picture; the position given before it was assigned stays.
    QCOMPARE(board.geometry(), QRect(7, 9, 600, 536));
    // A picture that covers the control makes it opaque: no background erase.
    QVERIFY(board.testAttribute(Qt::WA_OpaquePaintEvent));
}

void tst_BoardImage::emptyPictureNoAutoSize()
{
    TBoardImage board;
    TPicture picture;
    picture.SetGraphic(solid(600, 536, Qt::green));
    board.SetPicture(picture);
    // The change is made on the board's own picture object, not through SetPicture, and must still
    // reach the board: the opaque attribute goes while the last size stays.
    board.Picture()->Clear();
    QCOMPARE(board.size(), QSize(600, 536));
    QVERIFY(!board.testAttribute(Qt::WA_OpaquePaintEvent));
    // An image of zero width is null, so its height of 10 must not be taken either.
    board.Picture()->SetGraphic(QImage(0, 10, QImage::Format_RGB32));
    QCOMPARE(board.size(), QSize(600, 536));
}

void tst_BoardImage::pictureRect_data()
{
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<bool>("center");
    QTest::addColumn<QRect>("expected");
    // A 60x40 picture in a 101x51 control.
    QTest::newRow("natural") << false << false << QRect(0, 0, 60, 40);
    // Left is (101 - 60) / 2 = 20 and top is (51 - 40) / 2 = 5, both with the half pixel dropped.
    QTest::newRow("centred") << false << true << QRect(20, 5, 60, 40);
    QTest::newRow("stretched") << true << false << QRect(0, 0, 101, 51);
    QTest::newRow("stretch wins") << true << true << QRect(0, 0, 101, 51);
}

void tst_BoardImage::pictureRect()
{
    QFETCH(bool, stretch);
    QFETCH(bool, center);
    QFETCH(QRect, expected);
    TBoardImage board;
    // Auto-size would take 60x40 from the picture and undo the 101x51 set next.
    board.SetAutoSize(false);
    board.resize(101, 51);
    TPicture picture;
    picture.SetGraphic(solid(60, 40, Qt::blue));
    board.SetPicture(picture);
    board.SetStretch(stretch);
    board.SetCenter(center);
    QCOMPARE(board.PictureRect(), expected);
}

void tst_BoardImage::stretchFillsAndLeavesChildren()
{
    TBoardImage board;
    board.SetAutoSize(false);
    board.SetCenterOnForm(false);
    board.resize(120, 80);
    QImage picture = solid(60, 40, Qt::blue);
    // The control is twice the picture's size, so this one pixel covers columns 118 to 119 and
    // rows 78 to 79.
    picture.setPixel(59, 39, qRgb(255, 0, 0));
    TPicture p;
    p.SetGraphic(picture);
    board.SetPicture(p);
    auto* child = new QWidget(&board);
    child->setGeometry(10, 10, 5, 5);
    board.SetStretch(true);
    const QImage shot = board.grab().toImage();
    QCOMPARE(shot.pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(shot.pixelColor(119, 79), QColor(Qt::red)); // the last pixel, scaled to the corner
    QCOMPARE(child->geometry(), QRect(10, 10, 5, 5));
}

void tst_BoardImage::pictureWriteCopies()
{
    TBoardImage board;
    TPicture* owned = board.Picture();
    TPicture other;
    other.SetGraphic(solid(3, 4, Qt::white));
    board.SetPicture(other);
    // The board keeps its picture object and changes the content, so a pointer fetched before the
    // write still refers to it.
    QCOMPARE(board.Picture(), owned);
    QCOMPARE(owned->Graphic(), other.Graphic());
}

void tst_BoardImage::startGuideWithoutFirstDoesNothing()
{
    TBoardImage board;
    QEvent message(static_cast<QEvent::Type>(WM_STARTGUIDE));
    // sendEvent passes on the receiver's result, so the message must count as handled even with no
    // first highlight.
    QVERIFY(QCoreApplication::sendEvent(&board, &message));
}

void tst_BoardImage::startGuideMessageRunsEnterClickLeave()
{
    TBoardImage board;
    auto* first = new TBoardHighlight(&board);
    first->SetCreatePopup(false);
    board.SetFirst(first);
    QSignalSpy clicks(first, &TBoardHighlight::Clicked);
    QEvent message(static_cast<QEvent::Type>(WM_STARTGUIDE));
    QCoreApplication::sendEvent(&board, &message);
    // sendEvent returns after the handler has run, so the click is checked without waiting.
    QCOMPARE(clicks.count(), 1);
    QVERIFY(first->Hovered()); // entered; leaving does not clear the hover
}

QTEST_MAIN(tst_BoardImage)
#include "tst_board_image.moc"
