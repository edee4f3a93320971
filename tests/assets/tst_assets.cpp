/*
 * Checks the pictures held as resources and the two JPEG functions, ReadJpegInfo for the header
 * and DecodeJpeg for the pixels. The photograph is tested by its header, by a few spot colours
 * and, where Qt has a JPEG plugin, against Qt's own decoder. The bitmap and the level pictures are
 * checked down to header fields and single pixels. Damaged input is mostly cut or patched from the
 * photograph, and it has to end in a null image with an error text. The cases share only the
 * Resource helper, so each loads its own data.
 */
#include "jpeg_image.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QtEndian>

// The committed pictures and the JPEG decoder that shows the photograph.
class tst_Assets : public QObject
{
    Q_OBJECT

private slots:
    void photographIsProgressiveRgb();
    void photographDecodes();
    void photographMatchesQtsDecoder();
    void powerJackIsEightBitPalette();
    void powerJackDrawing();
    void levelPicture_data();
    void levelPicture();
    void grayscaleDecodes();
    void brokenInputFails_data();
    void brokenInputFails();

private:
    static QByteArray Resource(const QString& path);
};

// A resource that cannot be opened gives an empty array, not a failure here, so the caller's own
// checks have to notice it.
QByteArray tst_Assets::Resource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// brokenInputFails_data relies on the progressive format too: it looks for the progressive frame
// marker to patch the sizes.
void tst_Assets::photographIsProgressiveRgb()
{
    const QByteArray jpeg = Resource(":/assets/board.jpg");
    QVERIFY(!jpeg.isEmpty());
    QString error;
    const JpegInfo info = ReadJpegInfo(jpeg, &error);
    QVERIFY2(info.Valid, qPrintable(error));
    QCOMPARE(info.Width, 600);
    QCOMPARE(info.Height, 536);
    QCOMPARE(info.Components, 3);
    QVERIFY(info.Progressive);
}

void tst_Assets::photographDecodes()
{
    QString error;
    const QImage image = DecodeJpeg(Resource(":/assets/board.jpg"), &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), QSize(600, 536));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // A green board on a light, neutral bench: a wrong channel order or a grey
    // decode would break one of these.
    const QColor mask = image.pixelColor(180, 470);
    // The margins compare channels with each other, not with fixed values: with red at 40, green
    // has to be above 70. Swapped or equal channels fail.
    QVERIFY2(mask.green() > mask.red() + 30 && mask.green() > mask.blue() + 20,
             qPrintable(mask.name()));
    const QColor bench = image.pixelColor(300, 530);
    QVERIFY2(bench.lightness() > 150 && qAbs(bench.red() - bench.green()) < 20,
             qPrintable(bench.name()));
    // The blue screw terminal lies under its circle.
    const QColor terminal = image.pixelColor(96, 344);
    QVERIFY2(terminal.blue() > terminal.red() + 40, qPrintable(terminal.name()));
}

// Compares every pixel with Qt's decoder. Decoders may round differently in the inverse transform
// and the colour conversion, so up to 3 steps per channel are accepted.
void tst_Assets::photographMatchesQtsDecoder()
{
    const QByteArray jpeg = Resource(":/assets/board.jpg");
    QImage reference;
    if (!reference.loadFromData(jpeg, "JPEG"))
        QSKIP("Qt has no JPEG plugin here");
    // Both images need the same format before their pixel values can be compared one to one.
    reference = reference.convertToFormat(QImage::Format_RGB32);
    const QImage ours = DecodeJpeg(jpeg);
    QCOMPARE(ours.size(), reference.size());
    int worst = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y), b = reference.pixel(x, y);
            // Keeps the largest difference over all pixels and channels, so that a failure reports
            // how far off the decoder is.
            worst = std::max({worst, qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)),
                              qAbs(qBlue(a) - qBlue(b))});
        }
    QVERIFY2(worst <= 3, qPrintable(QString("largest channel difference %1").arg(worst)));
}

// Reads the header fields straight from the bytes, because a loaded QImage no longer tells how the
// file was stored.
void tst_Assets::powerJackIsEightBitPalette()
{
    const QByteArray bmp = Resource(":/assets/power_jack.bmp");
    // 54 is the 14-byte file header plus the smallest info header accepted here, 40 bytes. It
    // keeps the reads below, which end at byte 50, inside the data.
    QVERIFY(bmp.size() > 54);
    const auto* b = reinterpret_cast<const uchar*>(bmp.constData());
    QCOMPARE(bmp.left(2), QByteArray("BM"));
    const quint32 pixelOffset = qFromLittleEndian<quint32>(b + 10);
    const quint32 headerSize = qFromLittleEndian<quint32>(b + 14);
    QVERIFY(headerSize >= 40);
    QCOMPARE(qFromLittleEndian<qint32>(b + 18), 112);
    // BMP allows a negative height for rows stored top down, so only the magnitude counts.
    QCOMPARE(qAbs(qFromLittleEndian<qint32>(b + 22)), 48);
    QCOMPARE(qFromLittleEndian<quint16>(b + 28), quint16(8)); // biBitCount
    QCOMPARE(qFromLittleEndian<quint32>(b + 30), 0u);         // BI_RGB
    // A colour count of 0 stands for the full palette, which is 256 entries at 8 bits.
    const quint32 used = qFromLittleEndian<quint32>(b + 46);
    const quint32 entries = used ? used : 256;
    QCOMPARE(entries, 256u);
    // The palette sits between the header and the pixels.
    QVERIFY(pixelOffset >= 14 + headerSize + 4 * entries);
    // BMP rows are padded to multiples of 4 bytes; 112 already is one, so the pixels take exactly
    // 112 * 48 = 5376 bytes.
    QCOMPARE(quint32(bmp.size()), pixelOffset + 112u * 48u);

    QImage image;
    QVERIFY(image.loadFromData(bmp, "BMP"));
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(image.size(), QSize(112, 48));
}

// Checks the drawing by sampling points where lines, circle and words have to be, so small changes
// in its outlines still pass.
void tst_Assets::powerJackDrawing()
{
    QImage image;
    QVERIFY(image.loadFromData(Resource(":/assets/power_jack.bmp"), "BMP"));
    image = image.convertToFormat(QImage::Format_RGB32);
    int black = 0, white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            QVERIFY2(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c), "only greys");
            black += qGray(c) < 64;
            white += qGray(c) > 240;
        }
    // More than 3584 of the 5376 pixels have to be nearly white.
    QVERIFY(white > image.width() * image.height() * 2 / 3);
    QVERIFY(black > 150);
    // Greys from 100 to 200 count as neither dark nor light, so a sample that falls on a soft edge
    // fails both ways.
    auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 100; };
    auto light = [&](int x, int y) { return qGray(image.pixel(x, y)) > 200; };
    for (QPoint corner : {QPoint(0, 0), QPoint(111, 0), QPoint(0, 47), QPoint(111, 47)})
        QVERIFY(light(corner.x(), corner.y()));
    QVERIFY(dark(56, 24));                    // centre dot
    QVERIFY(light(56, 18) && light(56, 30));  // between dot and sleeve
    QVERIFY(dark(56, 13) && dark(56, 35));    // the sleeve circle
    QVERIFY(dark(40, 23) && dark(40, 24));    // line from GND to the sleeve
    QVERIFY(dark(72, 23) && dark(72, 24));    // line from the centre to +12V
    bool leftText = false, rightText = false; // words at both ends, off the line
    for (int y = 14; y < 34; ++y)
        for (int x = 0; x < 12; ++x) {
            // 111 - x mirrors the column: x from 0 to 11 also covers columns 111 down to 100 at
            // the right end.
            leftText |= dark(x, y);
            rightText |= dark(111 - x, y);
        }
    QVERIFY(leftText && rightText);
}

// The ring column selects which shape levelPicture checks.
void tst_Assets::levelPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QColor>("symbol");
    QTest::addColumn<bool>("ring");
    QTest::newRow("off: black ring") << ":/assets/level_off.png" << QColor(0, 0, 0) << true;
    QTest::newRow("on: red plus") << ":/assets/level_on.png" << QColor(255, 0, 0) << false;
}

void tst_Assets::levelPicture()
{
    QFETCH(QString, path);
    QFETCH(QColor, symbol);
    QFETCH(bool, ring);
    QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(24, 24));
    // This format keeps the alpha channel; with RGB32 the check for opaque pixels would pass for
    // any picture.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            QCOMPARE(qAlpha(image.pixel(x, y)), 255);

    const QColor face(132, 132, 132), light(198, 198, 198), dark(66, 66, 66);
    auto at = [&](int x, int y) { return image.pixelColor(x, y); };
    QCOMPARE(at(0, 0), QColor(Qt::white));
    QCOMPARE(at(23, 23), QColor(Qt::black));
    // Runs from 2 to 21 and so leaves out the 2-pixel corners, where the light and dark edges
    // meet.
    for (int i = 2; i < 22; ++i) {
        QCOMPARE(at(i, 0), light);
        QCOMPARE(at(i, 1), light);
        QCOMPARE(at(0, i), light);
        QCOMPARE(at(1, i), light);
        QCOMPARE(at(i, 22), dark);
        QCOMPARE(at(i, 23), dark);
        QCOMPARE(at(22, i), dark);
        QCOMPARE(at(23, i), dark);
    }
    for (QPoint p : {QPoint(2, 2), QPoint(21, 2), QPoint(2, 21), QPoint(21, 21), QPoint(3, 12)})
        QCOMPARE(at(p.x(), p.y()), face);

    // The symbol is centred and 16 pixels across: it spans 4..19 both ways.
    int left = 24, right = -1, top = 24, bottom = -1;
    // The bounds start crossed, at 24 and -1, so a picture without the symbol's colour ends with
    // an invalid rectangle and fails the comparison.
    for (int y = 2; y < 22; ++y)
        for (int x = 2; x < 22; ++x)
            if (at(x, y) == symbol) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    QCOMPARE(QRect(QPoint(left, top), QPoint(right, bottom)), QRect(4, 4, 16, 16));

    // Counts the symbol pixels from (x, y) on in steps of (dx, dy), up to the first other colour
    // or the picture's edge.
    auto runFrom = [&](int x, int y, int dx, int dy) {
        int n = 0;
        while (x >= 0 && y >= 0 && x < 24 && y < 24 && at(x, y) == symbol) {
            ++n;
            x += dx;
            y += dy;
        }
        return n;
    };
    if (ring) {
        QCOMPARE(at(12, 12), face); // open centre
        // With 24 pixels the middle falls between 11 and 12, so both lines are measured. A run of
        // 4 from pixel 4 covers 4 to 7 and then has to meet the open centre.
        for (int mid : {11, 12}) {
            QCOMPARE(runFrom(4, mid, 1, 0), 4); // about 4 thick on every side
            QCOMPARE(runFrom(19, mid, -1, 0), 4);
            QCOMPARE(runFrom(mid, 4, 0, 1), 4);
            QCOMPARE(runFrom(mid, 19, 0, -1), 4);
        }
    } else {
        QCOMPARE(runFrom(4, 12, 1, 0), 16); // full arm across
        QCOMPARE(runFrom(12, 4, 0, 1), 16);
        // The arm covers rows 10 to 13, which is symmetric about the middle.
        QCOMPARE(runFrom(4, 10, 0, 1), 4); // arms 4 thick
        QCOMPARE(runFrom(10, 4, 1, 0), 4);
        QCOMPARE(at(8, 8), face); // nothing between the arms
    }
}

// Makes a one-component JPEG, dark in rows 0 to 14 and light in rows 15 to 29, and expects it back
// as RGB32 with equal channels.
void tst_Assets::grayscaleDecodes()
{
    QImage grey(40, 30, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        memset(grey.scanLine(y), y < 15 ? 40 : 220, size_t(grey.width()));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!grey.save(&buffer, "JPEG", 95))
        QSKIP("Qt has no JPEG plugin here to make the grey sample");
    const JpegInfo info = ReadJpegInfo(jpeg);
    QVERIFY(info.Valid);
    QCOMPARE(info.Components, 1);
    const QImage image = DecodeJpeg(jpeg);
    QCOMPARE(image.size(), QSize(40, 30));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // Rows 4 and 26 lie in 8-row blocks that the edge at row 15 does not touch, so the loss at the
    // edge cannot reach them. The tolerance of 4 covers the rest of the loss.
    const QRgb top = image.pixel(20, 4), bottom = image.pixel(20, 26);
    QVERIFY(qRed(top) == qGreen(top) && qGreen(top) == qBlue(top));
    QVERIFY(qAbs(qRed(top) - 40) <= 4);
    QVERIFY(qAbs(qRed(bottom) - 220) <= 4);
}

// Every row has to fail in DecodeJpeg; headerReadable says whether ReadJpegInfo still succeeds on
// the same bytes.
void tst_Assets::brokenInputFails_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("headerReadable");
    const QByteArray photo = Resource(":/assets/board.jpg");
    // A failed QVERIFY returns from this function, so the cuts below can count on a photograph
    // longer than 10000 bytes.
    QVERIFY(photo.size() > 10000);

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("text") << QByteArray("this is not a picture at all") << false;
    QTest::newRow("start marker only") << QByteArray("\xff\xd8", 2) << false;
    QTest::newRow("cut inside the headers") << photo.left(200) << false;
    // The two cuts bracket the frame header: it is not complete within 200 bytes but is within
    // 1200.
    QTest::newRow("cut after the frame header") << photo.left(1200) << true;
    QTest::newRow("cut in the first scans") << photo.left(photo.size() / 4) << true;
    QTest::newRow("cut in the half") << photo.left(photo.size() / 2) << true;
    // Only the two bytes of the end marker are gone; even then the decoder has to refuse the
    // picture.
    QTest::newRow("end marker missing") << photo.left(photo.size() - 2) << true;

    QByteArray noise(4096, '\0');
    // A fixed seed gives the same noise on every run. The top byte is taken because the low bits
    // of such a generator repeat after a short cycle.
    quint32 state = 12345;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    QTest::newRow("noise") << noise << false;
    QTest::newRow("start marker then noise") << (QByteArray("\xff\xd8", 2) + noise) << false;

    // Frame header with impossible sizes.
    const qsizetype sof = photo.indexOf(QByteArray("\xff\xc2", 2));
    // indexOf gives -1 when the marker is absent, and the patches below index from it. After the 2
    // marker bytes come 2 of length and 1 of precision, so the height is at sof + 5 and the width
    // at sof + 7, high byte first.
    QVERIFY(sof > 0);
    QByteArray zero = photo;
    zero[sof + 5] = 0;
    zero[sof + 6] = 0;
    QTest::newRow("zero height") << zero << false;
    QByteArray huge = photo; // 12288 square: a plausible header, far too many pixels to allocate
    // 0x30 followed by 0 is 48 * 256 = 12288, written to the height and then to the width.
    for (int i : {5, 7}) {
        huge[sof + i] = char(0x30);
        huge[sof + i + 1] = 0;
    }
    QTest::newRow("12288 square") << huge << true;
    QByteArray beyond = photo;
    for (int i = 5; i <= 8; ++i)
        beyond[sof + i] = char(0xff);
    QTest::newRow("65535 square") << beyond << false;
}

// Both functions have to report through their error text: DecodeJpeg sets it on every row,
// ReadJpegInfo exactly when the header is not readable.
void tst_Assets::brokenInputFails()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, headerReadable);
    QString error;
    const QImage image = DecodeJpeg(data, &error);
    QVERIFY(image.isNull());
    QVERIFY(!error.isEmpty());
    QString infoError;
    QCOMPARE(ReadJpegInfo(data, &infoError).Valid, headerReadable);
    QCOMPARE(infoError.isEmpty(), headerReadable);
}

// QImage works without a GUI application and no widget is made here, so the plain core application
// is enough.
QTEST_GUILESS_MAIN(tst_Assets)
#include "tst_assets.moc"
