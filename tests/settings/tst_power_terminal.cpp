#include "power_terminal.h"

#include <QPainter>
#include <QtTest>

class tst_PowerTerminal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keyPixels_data();
    void keyPixels();

private:
    QImage drawing;
};

void tst_PowerTerminal::initTestCase()
{
    drawing = QImage(57, 65, QImage::Format_RGB32);
    drawing.fill(Qt::magenta); // anything the drawing leaves out shows up
    QPainter painter(&drawing);
    DrawPowerTerminal(painter, QRect(0, 0, 57, 65));
}

void tst_PowerTerminal::keyPixels_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("grey");
    QTest::newRow("left strip over the outline") << QPoint(0, 0) << 72;
    QTest::newRow("strip's last column") << QPoint(10, 30) << 72;
    QTest::newRow("body after the strip") << QPoint(11, 30) << 64;
    QTest::newRow("outline top") << QPoint(30, 0) << 56;
    QTest::newRow("outline right") << QPoint(56, 30) << 56;
    QTest::newRow("outline bottom") << QPoint(30, 64) << 56;
    QTest::newRow("black rect outline left") << QPoint(42, 30) << 56;
    QTest::newRow("black rect outline top") << QPoint(47, 5) << 56;
    QTest::newRow("black rect inside") << QPoint(47, 30) << 0;
    QTest::newRow("black rect outline right") << QPoint(51, 30) << 56;
    QTest::newRow("body right of black rect") << QPoint(53, 30) << 64;
    QTest::newRow("upper screw face") << QPoint(28, 20) << 192;
    QTest::newRow("upper screw outline left") << QPoint(18, 16) << 128;
    QTest::newRow("upper screw outside left") << QPoint(17, 16) << 64;
    QTest::newRow("white slot start") << QPoint(22, 23) << 255;
    QTest::newRow("white slot middle") << QPoint(28, 17) << 255;
    QTest::newRow("white slot last") << QPoint(34, 11) << 255;
    QTest::newRow("beside the slot") << QPoint(30, 17) << 192;
    QTest::newRow("grey slot start") << QPoint(21, 22) << 128;
    QTest::newRow("grey slot last") << QPoint(33, 10) << 128;
    QTest::newRow("lower screw centre row") << QPoint(28, 54) << 192;
    QTest::newRow("lower white slot start") << QPoint(22, 56) << 255;
}

void tst_PowerTerminal::keyPixels()
{
    QFETCH(QPoint, at);
    QFETCH(int, grey);
    QCOMPARE(drawing.pixelColor(at), QColor(grey, grey, grey));
}

QTEST_MAIN(tst_PowerTerminal)
#include "tst_power_terminal.moc"
