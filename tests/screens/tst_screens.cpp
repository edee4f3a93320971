/*
 * Checks how text and popup windows come out on real screen layouts: at scale factors above 1,
 * with a second monitor, and inside a window frame. Each data row gives plain numbers, and the
 * test first confirms the layout it runs on, since those numbers hold for no other. The popup
 * tests build a main window through Board, wait until its board is centred, send a pointer entry
 * to a highlight and compare the resulting popup's rectangle. The last test skips the main window
 * and arranges a popup directly, to see it correct itself when shown.
 */
#include "board_highlight.h"
#include "board_image.h"
#include "guide_application.h"
#include "picture.h"
#include "popup_form.h"
#include "radio_panel.h"

#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWindow>
#include <QtTest>

// Real screens: scale factors, a second monitor, window frames. Each CTest
// entry runs one function (or row) on the offscreen screen layout it needs;
// the first check of each confirms that layout.
class tst_Screens : public QObject
{
    Q_OBJECT
private slots:
    void labelAtLogicalSize_data();
    void labelAtLogicalSize();
    void popupOnScreenOfMainWindow_data();
    void popupOnScreenOfMainWindow();
    void popupOuterSizeInFrame_data();
    void popupOuterSizeInFrame();
    void popupFollowsItsRealFrame();
};

namespace
{

// Height in device pixels of the rows that hold dark pixels.
int InkHeight(const QImage& image)
{
    // -1 marks that no dark row has been found yet, so row 0 can still count as the top.
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                // Only the first dark row sets top, while each later one moves bottom. One dark
                // pixel is enough for a row, so the scan leaves it at once.
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
    // Both ends count: dark rows 3 to 10 give 10 - 3 + 1 = 8. An image without dark pixels gives
    // 0, which fails every range in the table. Light gaps between dark rows are included in the
    // height.
    return top < 0 ? 0 : bottom - top + 1;
}

// Returns null when the name is unknown, so a caller has to check the result before using it.
QScreen* ScreenNamed(const QString& name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name)
            return s;
    return nullptr;
}

// A 873x751 main window holding a 600x536 board designed at (142, 80); once
// shown the board is centred at (136, 107).
struct Board {
    QMainWindow window;
    // Owned through the widget tree: the window deletes its central widget and that deletes the
    // board, so nothing here deletes it.
    TBoardImage* board = nullptr;

    Board()
    {
        auto* client = new QWidget;
        window.setCentralWidget(client);
        board = new TBoardImage(client);
        // Automatic sizing is turned off before the geometry is set, because the expected centre
        // is worked out for a board of exactly 600x536.
        board->SetAutoSize(false);
        board->setGeometry(142, 80, 600, 536);
        QImage black(600, 536, QImage::Format_RGB32);
        black.fill(Qt::black);
        TPicture picture;
        picture.SetGraphic(black);
        board->SetPicture(picture);
        // The centre follows from this size: (873 - 600) / 2 = 136 and (751 - 536) / 2 = 107, both
        // rounded down. The board thus moves by (-6, +27) from its designed place, a shift that
        // returns in the expected popup rectangles.
        window.resize(873, 751);
    }

    // Takes r in the board's coordinates but panelRect in those of the client area. An invalid
    // panelRect, such as a default QRect(), gives a highlight without a panel.
    TBoardHighlight* add(const QRect& r, const QString& title, const QRect& panelRect)
    {
        TRadioPanel* panel = nullptr;
        if (panelRect.isValid()) {
            panel = new TRadioPanel(window.centralWidget());
            panel->setGeometry(panelRect);
        }
        auto* h = new TBoardHighlight(board);
        h->setGeometry(r);
        h->SetTitle(title);
        h->SetRadioPanel(panel);
        return h;
    }

    bool show(QScreen* screen)
    {
        // Asking for the id forces the native window into being. Without it windowHandle() would
        // still be null on the next line, and the screen has to be chosen before the window is
        // shown.
        window.winId();
        window.windowHandle()->setScreen(screen);
        window.move(screen->geometry().topLeft());
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        // Centring may come after the window is exposed, and popup places are derived from the
        // board's position, so a pointer entry sent earlier could give other rectangles.
        return QTest::qWaitFor([&] { return board->pos() == QPoint(136, 107); });
    }
};

} // namespace

void tst_Screens::labelAtLogicalSize_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");
    // "Ground" at 11 logical pixels: capital and ascender about 8 pixels high
    // at ratio 1. The bitmap strike stays at 8 or 9 device pixels at any ratio.
    QTest::newRow("dpr1") << 1.0 << "MS Sans Serif" << 7 << 10;
    QTest::newRow("dpr1.5") << 1.5 << "Tahoma" << 11 << 14;
    QTest::newRow("dpr2") << 2.0 << "Tahoma" << 14 << 18;
}

void tst_Screens::labelAtLogicalSize()
{
    QFETCH(qreal, ratio);
    QFETCH(QString, family);
    QFETCH(int, lowest);
    QFETCH(int, highest);
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), ratio);
    if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf")))
        QSKIP("fonts-wine is not installed: every text falls back to a scalable font");
    // The fonts are loaded before the label is made, so that its family name is resolved against
    // them.
    LoadWindowsFonts();

    QLabel label(QStringLiteral("Ground"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    label.setFont(font);
    label.setGeometry(20, 20, 60, 16);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    label.setPalette(palette);
    label.setAutoFillBackground(true);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));

    // QFontInfo reports the font really matched, whereas label.font().family() would only repeat
    // the requested name.
    QCOMPARE(QFontInfo(label.font()).family(), family);
    const QPixmap shot = label.grab();
    // The logical geometry stays exact: 60 by 16 logical pixels.
    QCOMPARE(shot.deviceIndependentSize().toSize(), QSize(60, 16));
    // The grabbed pixmap is in device pixels: at ratio 1.5 the 60x16 label has to give 90x24.
    QCOMPARE(shot.size(), QSize(qRound(60 * ratio), qRound(16 * ratio)));
    const int height = InkHeight(shot.toImage());
    qInfo("\"Ground\" %d device pixels high at ratio %g", height, ratio);
    QVERIFY2(height >= lowest && height <= highest,
             qPrintable(QStringLiteral("text %1 device pixels high, expected %2 to %3")
                            .arg(height)
                            .arg(lowest)
                            .arg(highest)));

    // The popup's memo shows several lines: they stay apart at every ratio.
    TBoardHighlight owner;
    TPopupForm popup(&owner);
    popup.resize(201, 118);
    popup.CreateControls(58);
    const int spacing = QFontMetrics(popup.StatusMemo()->font()).lineSpacing();
    qInfo("memo lines %d logical pixels apart", spacing);
    QVERIFY2(spacing >= 12 && spacing <= 16,
             qPrintable(QStringLiteral("memo lines %1 pixels apart").arg(spacing)));
}

void tst_Screens::popupOnScreenOfMainWindow_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QRect>("panel"); // invalid: none
    QTest::addColumn<QRect>("expected");
    // S0: 1024x768 at the origin; S1: 1280x1024 to its right, at (1024, 0).
    QTest::newRow("first screen as ever")
        << "S0" << QRect(264, 416, 313, 161) << QRect(258, 443, 313, 270);
    // A top at 681 would put the bottom at 681 + 141 = 822, below this 768 pixel screen, so the
    // popup moves up to 768 - 141 = 627. The same case on S1 keeps 681, as that screen is 1024
    // high.
    QTest::newRow("first screen, no panel, kept above its bottom")
        << "S0" << QRect() << QRect(136, 627, 194, 141);
    QTest::newRow("second screen, offset by its origin")
        << "S1" << QRect(264, 416, 313, 161) << QRect(1282, 443, 313, 270);
    QTest::newRow("second screen, no panel, fits on its height")
        << "S1" << QRect() << QRect(1160, 681, 194, 141);
    // The shift gives x = 0 - 6 = -6, which on S1 is 1018 and so still on S0. The popup is held at
    // S1's left edge, 1024.
    QTest::newRow("second screen, kept off the first")
        << "S1" << QRect(0, 0, 201, 9) << QRect(1024, 27, 201, 122);
    // Unclamped, x would be 1024 + 1200 - 6 = 2218. S1 ends at 1024 + 1280 = 2304, so a popup 201
    // wide can start no further right than 2103.
    QTest::newRow("second screen, kept inside its right edge")
        << "S1" << QRect(1200, 100, 201, 9) << QRect(2103, 127, 201, 122);
}

void tst_Screens::popupOnScreenOfMainWindow()
{
    QFETCH(QString, screen);
    QFETCH(QRect, panel);
    QFETCH(QRect, expected);
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QScreen* target = ScreenNamed(screen);
    QVERIFY(target);

    Board b;
    TBoardHighlight* h = b.add(QRect(10, 10, 65, 65), QStringLiteral("&A"), panel);
    QVERIFY(b.show(target));
    QCOMPARE(b.window.screen(), target);
    h->PointerEntered(false);
    // The popup does not exist until the pointer enters, and a failed check returns here before
    // the null pointer is used.
    QVERIFY(h->Popup());
    QCOMPARE(h->Popup()->frameGeometry(), expected);
}

void tst_Screens::popupOuterSizeInFrame_data()
{
    QTest::addColumn<QRect>("panel"); // invalid: none
    QTest::addColumn<QRect>("outer");
    QTest::addColumn<QSize>("client");
    // The offscreen platform's frame: 2 pixels on every side.
    QTest::newRow("panel: client from the panel")
        << QRect(264, 416, 313, 161) << QRect(258, 443, 317, 274) << QSize(313, 270);
    // The minimum height of 122 applies to the outside: less 2 pixels of frame above and below it
    // leaves 118 for the client. The width comes from the panel, so there the frame is added
    // instead: 201 + 4 = 205.
    QTest::newRow("201x9 panel: the outer minimum leaves 201x118")
        << QRect(0, 0, 201, 9) << QRect(0, 27, 205, 122) << QSize(201, 118);
    QTest::newRow("no panel: 194x141 outside, kept on the screen")
        << QRect() << QRect(136, 627, 194, 141) << QSize(190, 137);
    // The outer width is what gets clamped: 1024 - 205 = 819. Clamping the client width of 201
    // would give 823 and push the frame off the screen.
    QTest::newRow("right edge: the frame stays on the screen")
        << QRect(950, 100, 201, 9) << QRect(819, 127, 205, 122) << QSize(201, 118);
}

void tst_Screens::popupOuterSizeInFrame()
{
    QFETCH(QRect, panel);
    QFETCH(QRect, outer);
    QFETCH(QSize, client);
    Board b;
    b.window.resize(869, 747); // 873x751 outside: the board is centred as without a frame
    TBoardHighlight* h = b.add(QRect(10, 10, 65, 65), QStringLiteral("&A"), panel);
    QVERIFY(b.show(QGuiApplication::primaryScreen()));
    QCOMPARE(b.window.windowHandle()->frameMargins(), QMargins(2, 2, 2, 2));
    h->PointerEntered(false);
    TPopupForm* popup = h->Popup();
    QVERIFY(popup);
    QCOMPARE(popup->frameGeometry(), outer);
    QCOMPARE(popup->size(), client);
    // The minimum has to be the client size, because Qt's minimumSize leaves the frame out.
    QCOMPARE(popup->minimumSize(), client);
}

void tst_Screens::popupFollowsItsRealFrame()
{
    // Arranged for no frame (as before the main window is shown), the popup
    // finds its real frame at its first show and applies the rules again.
    TBoardHighlight owner;
    // Given the address of owner, which is declared first and therefore destroyed after the popup.
    TPopupForm popup(&owner);
    TPopupLayout layout;
    layout.hasPanel = false;
    layout.memoHeight = 58;
    layout.place = QPoint(900, 700);
    layout.screen = QRect(0, 0, 1024, 768);
    // Empty margins stand for the unknown frame, so the client takes the whole outer size of
    // 194x141 for now.
    popup.Arrange(layout, QMargins());
    QCOMPARE(popup.size(), QSize(194, 141));
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QCOMPARE(popup.windowHandle()->frameMargins(), QMargins(2, 2, 2, 2));
    // The frame is known only once the window is up, so the check is retried. The outer rectangle
    // ends at the screen's corner, 1024 - 194 = 830 and 768 - 141 = 627, and the client gives up 4
    // pixels each way.
    QTRY_COMPARE(popup.frameGeometry(), QRect(830, 627, 194, 141));
    QCOMPARE(popup.size(), QSize(190, 137));
    QCOMPARE(popup.minimumSize(), QSize(190, 137));
}

QTEST_MAIN(tst_Screens)
#include "tst_screens.moc"
