// A held window goes back to the geometry of its rules whatever resizes or
// moves it while it settles, and lets go once hidden or after a few tries.
#include "geometry_keeper.h"

#include <QWidget>
#include <QtTest>

namespace
{
// The power popup's rules on a 1024x768 screen, for any frame.
TPopupGeometry PowerRule(const QMargins& frame)
{
    TPopupLayout layout;
    layout.hasPanel = true;
    layout.panel = QSize(313, 161);
    layout.memoHeight = 58;
    layout.place = QPoint(334, 452);
    layout.screen = QRect(0, 0, 1024, 768);
    return PopupGeometryFor(layout, frame);
}
} // namespace

class tst_GeometryKeeper : public QObject
{
    Q_OBJECT
private slots:
    void strayGeometryTakenBack_data();
    void strayGeometryTakenBack();
    void shownAgainKeepsItsGeometry();
    void insistingGeometryWins();
};

void tst_GeometryKeeper::strayGeometryTakenBack_data()
{
    QTest::addColumn<QSize>("straySize");
    QTest::addColumn<QPoint>("strayPlace");
    QTest::addColumn<QPoint>("place"); // where the frame ends
    QTest::newRow("larger") << QSize(506, 391) << QPoint(334, 452) << QPoint(334, 452);
    QTest::newRow("smaller") << QSize(200, 100) << QPoint(334, 452) << QPoint(334, 452);
    // Once seen where the rules put it, a move is the person's and stays.
    QTest::newRow("moved once settled") << QSize(313, 270) << QPoint(10, 20) << QPoint(10, 20);
    QTest::newRow("moved and larger once settled")
        << QSize(506, 391) << QPoint(10, 20) << QPoint(10, 20);
}

void tst_GeometryKeeper::strayGeometryTakenBack()
{
    QFETCH(QSize, straySize);
    QFETCH(QPoint, strayPlace);
    QFETCH(QPoint, place);
    QWidget window(nullptr, Qt::Tool);
    auto* keeper = new TGeometryKeeper(&window);
    keeper->Hold(PowerRule, QMargins(), true, true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The offscreen platform frames windows by 2 pixels on every side, known
    // after the show as with a window manager.
    QTRY_COMPARE(window.frameGeometry(), QRect(334, 452, 317, 274));
    QCOMPARE(window.size(), QSize(313, 270));

    // What a late configure from the window manager does to the window.
    window.setMinimumSize(0, 0);
    window.resize(straySize);
    window.move(strayPlace);
    QTRY_COMPARE(window.frameGeometry(), QRect(place, QSize(317, 274)));
    QCOMPARE(window.size(), QSize(313, 270));
    if (straySize != QSize(313, 270)) // taken back with the rules' minimum
        QCOMPARE(window.minimumSize(), QSize(313, 270));
    QVERIFY(keeper->Holding());
}

void tst_GeometryKeeper::shownAgainKeepsItsGeometry()
{
    QWidget window(nullptr, Qt::Tool);
    auto* keeper = new TGeometryKeeper(&window);
    keeper->Hold(PowerRule, QMargins(), true, true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.hide();
    QVERIFY(!keeper->Holding());

    // Moved and enlarged by the person, hidden and shown again: it stays.
    window.setGeometry(100, 120, 400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QCOMPARE(window.geometry(), QRect(100, 120, 400, 300));
}

void tst_GeometryKeeper::insistingGeometryWins()
{
    // A window manager that sets its own size every time (a tiling one) is
    // not fought: after a few corrections the window keeps what it is given.
    QWidget window(nullptr, Qt::Tool);
    auto* keeper = new TGeometryKeeper(&window);
    keeper->Hold(PowerRule, QMargins(), true, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int stray = 0;
    while (keeper->Holding() && stray < 20) {
        ++stray;
        window.setGeometry(0, 0, 512, 768);
        QTRY_VERIFY(window.geometry() != QRect(0, 0, 512, 768) || !keeper->Holding());
    }
    QVERIFY(!keeper->Holding());
    QCOMPARE(stray, 5);
    window.setGeometry(0, 0, 512, 768);
    QCoreApplication::processEvents();
    QCOMPARE(window.geometry(), QRect(0, 0, 512, 768));
}

QTEST_MAIN(tst_GeometryKeeper)
#include "tst_geometry_keeper.moc"
