#include "anchors.h"
#include "board_highlight.h"
#include "component_names.h"
#include "highlight_names.h"
#include "popup_geometry.h"
#include "tint_circle.h"

#include <QtTest>

// Colours are compared as (red, green, blue, fourth byte).
using Pixel = QList<int>;
Q_DECLARE_METATYPE(Pixel)

namespace
{

Pixel pixelAt(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {p[2], p[1], p[0], p[3]};
}

QImage filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class tst_GuideAlgorithms : public QObject
{
    Q_OBJECT
private slots:
    void tintCircle_data();
    void tintCircle();
    void tintTiesToEven();
    void tintEllipseCorners();
    void tintTooSmall_data();
    void tintTooSmall();
    void menuName_data();
    void menuName();
    void popupSize_data();
    void popupSize();
    void popupControls();
    void keepOnScreen_data();
    void keepOnScreen();
    void popupPlace_data();
    void popupPlace();
    void popupGeometry_data();
    void popupGeometry();
    void geometryFix_data();
    void geometryFix();
    void typeMenuIndex_data();
    void typeMenuIndex();
    void uniqueNameIgnoresCase();
    void centredStaysCentred_data();
    void centredStaysCentred();
    void anchoredRect_data();
    void anchoredRect();
};

void tst_GuideAlgorithms::tintCircle_data()
{
    QTest::addColumn<float>("factor");
    QTest::addColumn<bool>("whiteCore");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<Pixel>("expected");
    // A 65 by 65 settings highlight (yellow) over black; row 32 is the middle row.
    QTest::newRow("plain edge stays") << 0.5f << false << 0 << 32 << Pixel{0, 0, 0, 255};
    QTest::newRow("bright edge stays") << 1.0f << true << 0 << 32 << Pixel{0, 0, 0, 255};
    QTest::newRow("plain ring r=.875") << 0.5f << false << 4 << 32 << Pixel{128, 128, 0, 255};
    QTest::newRow("medium ring r=.875") << 0.75f << false << 4 << 32 << Pixel{191, 191, 0, 255};
    QTest::newRow("bright ring white") << 1.0f << true << 4 << 32 << Pixel{255, 255, 255, 0};
    QTest::newRow("bright r=.8125 yellow") << 1.0f << true << 6 << 32 << Pixel{255, 255, 0, 255};
    QTest::newRow("bright r=.78125") << 1.0f << true << 7 << 32 << Pixel{128, 128, 0, 255};
    QTest::newRow("plain centre") << 0.5f << false << 32 << 32 << Pixel{20, 20, 0, 255};
    QTest::newRow("bright centre") << 1.0f << true << 32 << 32 << Pixel{41, 41, 0, 255};
    QTest::newRow("plain corner") << 0.5f << false << 0 << 0 << Pixel{0, 0, 0, 255};
}

void tst_GuideAlgorithms::tintCircle()
{
    QFETCH(float, factor);
    QFETCH(bool, whiteCore);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(Pixel, expected);
    QImage image = filled(65, 65, qRgb(0, 0, 0));
    TintCircle(image, QColor(255, 255, 0), factor, whiteCore);
    QCOMPARE(pixelAt(image, x, y), expected);
}

void tst_GuideAlgorithms::tintTiesToEven()
{
    // Weight exactly 0.5: 253 / 2 = 126.5 goes to 126; 255 stays 255.
    QImage image = filled(65, 65, qRgb(255, 0, 253));
    TintCircle(image, QColor(255, 255, 0), 0.5f, false);
    QCOMPARE(pixelAt(image, 4, 32), (Pixel{255, 128, 126, 255}));
}

void tst_GuideAlgorithms::tintEllipseCorners()
{
    // A 74 by 80 control tints the ellipse inscribed in it, not a circle.
    QImage image = filled(74, 80, qRgb(10, 20, 30));
    TintCircle(image, QColor(0, 0, 255), 0.25f, false);
    for (const QPoint& corner : {QPoint(0, 0), QPoint(73, 0), QPoint(0, 79), QPoint(73, 79)})
        QCOMPARE(pixelAt(image, corner.x(), corner.y()), (Pixel{10, 20, 30, 255}));
    // Near the ends of both axes the ellipse is tinted; the axes' end pixels are not.
    QVERIFY(pixelAt(image, 3, 40) != (Pixel{10, 20, 30, 255}));
    QVERIFY(pixelAt(image, 37, 3) != (Pixel{10, 20, 30, 255}));
    QCOMPARE(pixelAt(image, 37, 0), (Pixel{10, 20, 30, 255}));
}

void tst_GuideAlgorithms::tintTooSmall_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1x1") << QSize(1, 1);
    QTest::newRow("1x40") << QSize(1, 40);
    QTest::newRow("40x1") << QSize(40, 1);
    QTest::newRow("0x0") << QSize(0, 0);
}

void tst_GuideAlgorithms::tintTooSmall()
{
    QFETCH(QSize, size);
    QImage image = filled(size.width(), size.height(), qRgb(1, 2, 3));
    const QImage before = image;
    TintCircle(image, QColor(255, 0, 0), 1.0f, true);
    QCOMPARE(image, before);
}

void tst_GuideAlgorithms::menuName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    QTest::newRow("power") << "Main/VBB &Power"
                           << "Main/VBB Power"
                           << "MainVBBPower";
    QTest::newRow("ip") << "&IP Address"
                        << "IP Address"
                        << "IPAddress";
    QTest::newRow("led") << "Power/Activity &LED"
                         << "Power/Activity LED"
                         << "PowerActivityLED";
    QTest::newRow("identifier") << "Valid_Id3"
                                << "Valid_Id3"
                                << "Valid_Id3";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("digits only") << "12 & 34"
                                 << "12  34"
                                 << "";
    QTest::newRow("leading digits") << "9 lives"
                                    << "9 lives"
                                    << "lives";
    QTest::newRow("underscore first") << "&_a b"
                                      << "_a b"
                                      << "_ab";
    QTest::newRow("non-ascii") << QString::fromUtf8("Élan 2") << QString::fromUtf8("Élan 2")
                               << "lan2";
    QTest::newRow("double ampersand") << "A&&B"
                                      << "AB"
                                      << "AB";
}

void tst_GuideAlgorithms::menuName()
{
    QFETCH(QString, title);
    QFETCH(QString, caption);
    QFETCH(QString, name);
    QCOMPARE(PopupCaptionOf(title), caption);
    QCOMPARE(MenuNameOf(title), name);
}

void tst_GuideAlgorithms::popupSize_data()
{
    QTest::addColumn<bool>("hasPanel");
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<int>("memo");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QSize>("client");
    const QMargins none;
    const QMargins tool(3, 19, 3, 3);
    QTest::newRow("201x9 raised to minimum")
        << true << QSize(201, 9) << 58 << none << QSize(201, 122) << QSize(201, 122);
    QTest::newRow("201x9 in a frame")
        << true << QSize(201, 9) << 58 << tool << QSize(207, 140) << QSize(201, 118);
    QTest::newRow("power panel") << true << QSize(313, 161) << 58 << none << QSize(313, 270)
                                 << QSize(313, 270);
    QTest::newRow("network panel")
        << true << QSize(345, 89) << 58 << none << QSize(345, 198) << QSize(345, 198);
    QTest::newRow("narrow panel widened")
        << true << QSize(100, 200) << 20 << none << QSize(194, 271) << QSize(194, 271);
    QTest::newRow("no panel") << false << QSize() << 58 << none << QSize(194, 141)
                              << QSize(194, 141);
    QTest::newRow("no panel in a frame")
        << false << QSize() << 58 << tool << QSize(194, 141) << QSize(188, 119);
}

void tst_GuideAlgorithms::popupSize()
{
    QFETCH(bool, hasPanel);
    QFETCH(QSize, panel);
    QFETCH(int, memo);
    QFETCH(QMargins, frame);
    QFETCH(QSize, outer);
    QFETCH(QSize, client);
    const TPopupSize size = PopupSizeFor(hasPanel, panel, memo, frame);
    QCOMPARE(size.outer, outer);
    QCOMPARE(size.client, client);
}

void tst_GuideAlgorithms::popupControls()
{
    // The 201 by 118 client area of a 201 by 9 panel with a 58-pixel memo.
    const TPopupControls c = PopupControlRects(QSize(201, 118), 58);
    QCOMPARE(c.memo, QRect(6, 10, 189, 58));
    QCOMPARE(c.previous, QRect(6, 74, 58, 25));
    QCOMPARE(c.next, QRect(71, 74, 58, 25));
    QCOMPARE(c.done, QRect(137, 74, 58, 25));
    QCOMPARE(c.status, QRect(0, 99, 201, 19));
    // The panel's bottom (9) and the memo's top (10) are one pixel apart.
    QCOMPARE(c.memo.top() - 9, 1);
}

void tst_GuideAlgorithms::keepOnScreen_data()
{
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("inside") << QPoint(258, 443) << QSize(313, 270) << QPoint(258, 443);
    QTest::newRow("left of screen") << QPoint(-78, 323) << QSize(201, 122) << QPoint(0, 323);
    QTest::newRow("past right and bottom")
        << QPoint(900, 700) << QSize(201, 122) << QPoint(823, 646);
    QTest::newRow("wider than screen") << QPoint(10, 10) << QSize(1100, 100) << QPoint(-76, 10);
    QTest::newRow("above screen") << QPoint(5, -3) << QSize(10, 10) << QPoint(5, 0);
}

void tst_GuideAlgorithms::keepOnScreen()
{
    QFETCH(QPoint, place);
    QFETCH(QSize, outer);
    QFETCH(QPoint, expected);
    QCOMPARE(KeepOnScreen(place, outer, QRect(0, 0, 1024, 768)), expected);
}

void tst_GuideAlgorithms::popupPlace_data()
{
    QTest::addColumn<bool>("board");
    QTest::addColumn<bool>("hasPanel");
    QTest::addColumn<QRect>("parent");
    QTest::addColumn<QPoint>("panelPlace");
    QTest::addColumn<QPoint>("expected");
    // A 600x536 board designed at (142, 80), centred at (212, 116).
    const QRect board(212, 116, 600, 536);
    QTest::newRow("panel on a board")
        << true << true << board << QPoint(264, 416) << QPoint(334, 452);
    QTest::newRow("panel left of the board")
        << true << true << board << QPoint(-72, 296) << QPoint(-2, 332);
    QTest::newRow("no panel: 38 below the board")
        << true << false << board << QPoint() << QPoint(212, 690);
    QTest::newRow("panel, parent not a board")
        << false << true << QRect(10, 20, 300, 200) << QPoint(264, 416) << QPoint(10, 20);
    QTest::newRow("no panel, parent not a board")
        << false << false << QRect(10, 20, 300, 200) << QPoint() << QPoint(10, 258);
}

void tst_GuideAlgorithms::popupPlace()
{
    QFETCH(bool, board);
    QFETCH(bool, hasPanel);
    QFETCH(QRect, parent);
    QFETCH(QPoint, panelPlace);
    QFETCH(QPoint, expected);
    TPopupAnchor anchor;
    anchor.parentIsBoard = board;
    anchor.hasPanel = hasPanel;
    anchor.parent = parent;
    anchor.design = QPoint(142, 80);
    anchor.panelPlace = panelPlace;
    QCOMPARE(PopupPlace(anchor), expected);
}

void tst_GuideAlgorithms::popupGeometry_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("panel"); // invalid: none
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QRect>("outer");
    QTest::addColumn<QSize>("client");
    const QRect one(0, 0, 1024, 768);
    const QMargins none;
    const QMargins openbox(1, 20, 1, 5); // left, top, right, bottom
    QTest::newRow("one screen, no frame") << one << none << QSize(313, 161) << QPoint(334, 452)
                                          << QRect(334, 452, 313, 270) << QSize(313, 270);
    QTest::newRow("frame: client from the panel")
        << one << openbox << QSize(201, 9) << QPoint(814, 132) << QRect(814, 132, 203, 143)
        << QSize(201, 118);
    QTest::newRow("frame: no panel, outer kept above the bottom")
        << one << openbox << QSize() << QPoint(212, 690) << QRect(212, 627, 194, 141)
        << QSize(192, 116);
    QTest::newRow("frame: outer kept inside the right edge")
        << one << openbox << QSize(201, 9) << QPoint(900, 100) << QRect(821, 100, 203, 143)
        << QSize(201, 118);
    QTest::newRow("second screen to the right")
        << QRect(1024, 0, 1280, 1024) << none << QSize(313, 161) << QPoint(334, 452)
        << QRect(1358, 452, 313, 270) << QSize(313, 270);
    QTest::newRow("second screen: kept off the first")
        << QRect(1024, 0, 1280, 1024) << none << QSize(201, 9) << QPoint(-2, 332)
        << QRect(1024, 332, 201, 122) << QSize(201, 122);
    QTest::newRow("second screen below: its height counts")
        << QRect(0, 768, 1280, 1024) << none << QSize() << QPoint(212, 690)
        << QRect(212, 1458, 194, 141) << QSize(194, 141);
    QTest::newRow("screen left of the origin")
        << QRect(-1280, 0, 1280, 1024) << none << QSize(201, 9) << QPoint(900, 100)
        << QRect(-380, 100, 201, 122) << QSize(201, 122);
}

void tst_GuideAlgorithms::popupGeometry()
{
    QFETCH(QRect, screen);
    QFETCH(QMargins, frame);
    QFETCH(QSize, panel);
    QFETCH(QPoint, place);
    QFETCH(QRect, outer);
    QFETCH(QSize, client);
    TPopupLayout layout;
    layout.hasPanel = panel.isValid();
    layout.panel = panel;
    layout.memoHeight = 58;
    layout.place = place;
    layout.screen = screen;
    const TPopupGeometry g = PopupGeometryFor(layout, frame);
    QCOMPARE(g.outer, outer);
    QCOMPARE(g.client, client);
}

void tst_GuideAlgorithms::geometryFix_data()
{
    QTest::addColumn<QRect>("outer");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<bool>("placeSettled");
    QTest::addColumn<int>("fix");
    // Wanted: the power popup in openbox's frame, outer 334,452 315x295, client 313x270.
    QTest::newRow("as the rules give")
        << QRect(334, 452, 315, 295) << QSize(313, 270) << false << int(TGeometryFix::None);
    QTest::newRow("stray size at the right place")
        << QRect(334, 452, 508, 416) << QSize(506, 391) << false << int(TGeometryFix::Size);
    QTest::newRow("placed by its client area before the frame was known")
        << QRect(335, 472, 313, 270) << QSize(313, 270) << false << int(TGeometryFix::Place);
    QTest::newRow("stray size and place")
        << QRect(335, 472, 506, 391) << QSize(506, 391) << false << int(TGeometryFix::SizeAndPlace);
    QTest::newRow("moved once settled: the person's")
        << QRect(100, 100, 315, 295) << QSize(313, 270) << true << int(TGeometryFix::None);
    QTest::newRow("moved and stray size once settled: size only")
        << QRect(100, 100, 508, 416) << QSize(506, 391) << true << int(TGeometryFix::Size);
}

void tst_GuideAlgorithms::geometryFix()
{
    QFETCH(QRect, outer);
    QFETCH(QSize, client);
    QFETCH(bool, placeSettled);
    QFETCH(int, fix);
    const TPopupGeometry wanted{QRect(334, 452, 315, 295), QSize(313, 270)};
    QCOMPARE(int(GeometryFix(wanted, outer, client, placeSettled)), fix);
}

void tst_GuideAlgorithms::typeMenuIndex_data()
{
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("index");
    const QStringList fileHelp{"&File", "&Help"};
    QTest::newRow("options before help") << fileHelp << int(htOptions) << 1;
    QTest::newRow("settings before help") << fileHelp << int(htSettings) << 1;
    QTest::newRow("settings before options")
        << QStringList{"&File", "&Options", "&Help"} << int(htSettings) << 1;
    QTest::newRow("settings before calibration")
        << QStringList{"&File", "&Calibration", "&Options", "&Help"} << int(htSettings) << 1;
    QTest::newRow("calibration after settings")
        << QStringList{"&File", "&Settings", "&Options", "&Help"} << int(htCalibration) << 2;
    QTest::newRow("options after calibration")
        << QStringList{"&File", "&Settings", "&Calibration", "&Help"} << int(htOptions) << 3;
    QTest::newRow("no help: end") << QStringList{"&File"} << int(htOptions) << 1;
    QTest::newRow("caption must match exactly")
        << QStringList{"&File", "Help", "&help"} << int(htOptions) << 3;
}

void tst_GuideAlgorithms::typeMenuIndex()
{
    QFETCH(QStringList, captions);
    QFETCH(int, type);
    QFETCH(int, index);
    QCOMPARE(TypeMenuInsertIndex(captions, uint8_t(type)), index);
}

void tst_GuideAlgorithms::uniqueNameIgnoresCase()
{
    QObject owner;
    QCOMPARE(UniqueComponentName(&owner, "Options"), QString("Options1"));
    QObject taken(&owner);
    taken.setObjectName("options1");
    QObject grandchild(&taken);
    grandchild.setObjectName("OPTIONS2");
    QCOMPARE(UniqueComponentName(&owner, "Options"), QString("Options3"));
}

void tst_GuideAlgorithms::anchoredRect_data()
{
    QTest::addColumn<unsigned>("anchors");
    QTest::addColumn<QRect>("expected");
    // A 20x10 control at (10, 10) in a 100x50 parent that grows to 150x80.
    QTest::newRow("left top") << unsigned(akLeft | akTop) << QRect(10, 10, 20, 10);
    QTest::newRow("right bottom") << unsigned(akRight | akBottom) << QRect(60, 40, 20, 10);
    QTest::newRow("all four stretch")
        << unsigned(akLeft | akTop | akRight | akBottom) << QRect(10, 10, 70, 40);
    QTest::newRow("bottom only: centre kept") << unsigned(akBottom) << QRect(20, 40, 20, 10);
}

void tst_GuideAlgorithms::centredStaysCentred_data()
{
    QTest::addColumn<int>("to");
    QTest::newRow("390") << 390;
    QTest::newRow("458") << 458;
    QTest::newRow("732") << 732;
    QTest::newRow("306") << 306;
}

void tst_GuideAlgorithms::centredStaysCentred()
{
    // The help window's Start button: 173 wide, centred as (width - 173) / 2.
    QFETCH(int, to);
    const QRect start((305 - 173) / 2, 105, 173, 25);
    const QRect moved = AnchoredRect(start, QSize(305, 138), QSize(to, 138), akBottom);
    QCOMPARE(moved.left(), (to - 173) / 2);
}

void tst_GuideAlgorithms::anchoredRect()
{
    QFETCH(unsigned, anchors);
    QFETCH(QRect, expected);
    QCOMPARE(AnchoredRect(QRect(10, 10, 20, 10), QSize(100, 50), QSize(150, 80), anchors),
             expected);
}

QTEST_MAIN(tst_GuideAlgorithms)
#include "tst_guide_algorithms.moc"
