/*
 * Runs ByteText and ToggleBit over tables of values, where Qt Test calls each test slot once per
 * row that its _data partner added.
 */
#include "output_byte.h"

#include <QtTest>

class tst_OutputByte : public QObject
{
    Q_OBJECT
private slots:
    void byteText_data();
    void byteText();
    void toggleBit_data();
    void toggleBit();
};

void tst_OutputByte::byteText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero keeps both digits") << 0x00 << "00";
    QTest::newRow("one digit padded") << 0x0A << "0A";
    QTest::newRow("upper case") << 0xF7 << "F7";
    QTest::newRow("all ones") << 0xFF << "FF";
}

void tst_OutputByte::byteText()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(ByteText(static_cast<uint8_t>(value)), text);
}

void tst_OutputByte::toggleBit_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("result");
    QTest::newRow("bit 0 clears") << 0xFF << 0 << 0xFE;
    QTest::newRow("bit 7 clears") << 0xFF << 7 << 0x7F;
    QTest::newRow("bit 3 sets") << 0xF7 << 3 << 0xFF;
    // 0x5A is 0101 1010, so flipping bit 1 gives 0101 1000, which is 0x58; a change to any
    // neighbouring bit would show here.
    QTest::newRow("other bits kept") << 0x5A << 1 << 0x58;
}

void tst_OutputByte::toggleBit()
{
    QFETCH(int, value);
    QFETCH(int, bit);
    QFETCH(int, result);
    // The int cast gives both sides one type, as QCOMPARE needs, and prints numbers on failure.
    QCOMPARE(int(ToggleBit(static_cast<uint8_t>(value), bit)), result);
}

QTEST_APPLESS_MAIN(tst_OutputByte)
#include "tst_output_byte.moc"
