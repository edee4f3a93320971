// A held window goes back to the geometry of its rules whatever resizes or
// moves it while it settles, and lets go once settled, once a person takes it
// (maximised, minimised, full screen, its size grip), or after a few tries.
#include "geometry_keeper.h"

#include <QSizeGrip>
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
    void hiddenWhileSettlingHeldAgain();
    void settledWindowIsThePersons();
    void personsStateNeverUndone_data();
    void personsStateNeverUndone();
    void buttonHeldElsewhereHolds();
    void sizeGripDragIsThePersons();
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
    QTRY_VERIFY_WITH_TIMEOUT(!keeper->Holding(), 10000); // settled
    window.hide();

    // Moved and enlarged by the person, hidden and shown again: it stays.
    window.setGeometry(100, 120, 400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QCOMPARE(window.geometry(), QRect(100, 120, 400, 300));
}

void tst_GeometryKeeper::hiddenWhileSettlingHeldAgain()
{
    // The pointer only crossed the circle: shown and hidden at once. A late
    // configure in between is still taken back at the next showing.
    QWidget window(nullptr, Qt::Tool);
    auto* keeper = new TGeometryKeeper(&window);
    keeper->Hold(PowerRule, QMargins(), true, true);
    window.show();
    window.hide();
    QVERIFY(keeper->Holding());
    window.setMinimumSize(0, 0);
    window.setGeometry(0, 0, 506, 391);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.frameGeometry(), QRect(334, 452, 317, 274));
    QCOMPARE(window.size(), QSize(313, 270));
}

void tst_GeometryKeeper::settledWindowIsThePersons()
{
    // Settled, a resize through the window manager's frame is the person's.
    QWidget window(nullptr, Qt::Tool);
    auto* keeper = new TGeometryKeeper(&window);
    keeper->Hold(PowerRule, QMargins(), true, true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.size(), QSize(313, 270));
    QTRY_VERIFY_WITH_TIMEOUT(!keeper->Holding(), 10000);
    window.resize(373, 282);
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), QSize(373, 282));
    QCOMPARE(window.frameGeometry().topLeft(), QPoint(334, 452));
}

void tst_GeometryKeeper::personsStateNeverUndone_data()
{
    QTest::addColumn<int>("state"); // Qt::WindowState
    QTest::newRow("maximised") << int(Qt::WindowMaximized);
    QTest::newRow("minimised") << int(Qt::WindowMinimized);
    QTest::newRow("full screen") << int(Qt::WindowFullScreen);
}

void tst_GeometryKeeper::personsStateNeverUndone()
{
    QFETCH(int, state);
    QWidget window(nullptr, Qt::Window);
    auto* keeper = new TGeometryKeeper(&window);
    keeper->Hold(PowerRule, QMargins(), true, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // At once, while the window still settles.
    window.setWindowState(Qt::WindowState(state));
    QTRY_VERIFY(!keeper->Holding());
    QCoreApplication::processEvents();
    QCOMPARE(int(window.windowState()), state);
}

void tst_GeometryKeeper::buttonHeldElsewhereHolds()
{
    // A button held on a circle of the main window while the popup opens says
    // nothing about the popup's geometry: a late configure is taken back.
    QWidget main;
    main.setGeometry(0, 0, 300, 200);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QWidget window(nullptr, Qt::Tool);
    auto* keeper = new TGeometryKeeper(&window);
    keeper->Hold(PowerRule, QMargins(), true, true);
    QTest::mousePress(&main, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setMinimumSize(0, 0);
    window.resize(200, 100);
    QTRY_COMPARE(window.size(), QSize(313, 270));
    QVERIFY(keeper->Holding());
    QTest::mouseRelease(&main, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
}

void tst_GeometryKeeper::sizeGripDragIsThePersons()
{
    QWidget window(nullptr, Qt::Tool);
    auto* grip = new QSizeGrip(&window);
    auto* keeper = new TGeometryKeeper(&window);
    keeper->Hold(PowerRule, QMargins(), true, true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.size(), QSize(313, 270));
    QTest::mousePress(grip, Qt::LeftButton);
    window.resize(373, 282); // what the drag does
    QTRY_VERIFY(!keeper->Holding());
    QTest::mouseRelease(grip, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), QSize(373, 282));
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
