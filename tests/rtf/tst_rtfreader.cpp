/*
 * Feeds RTF strings and bytes to ReadRtf and inspects the QTextDocument that results. Two
 * table-driven tests cover the plain text and the character format at a probe string; the rest
 * cover fonts, raw bytes, reuse of a document, and very large or damaged input. The tests share no
 * state, since each one reads into documents of its own, and they look at the result through the
 * helpers Text and FormatAt.
 */
#include "rtf_reader.h"

#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

// Reads RTF into documents and checks the text and the character formats
// that the help window relies on.
class tst_RtfReader : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void format_data();
    void format();
    void fontTableNamesTheFamily();
    void rawBytesAreCodePage1252();
    void paragraphsCarryTheFormatInForce();
    void readingAgainReplacesTheContent();
    void deepNestingAndFloods();
    void mutatedInputNeverFails();

private:
    // Works on the raw text because toPlainText would also turn U+2028 into a newline and U+00A0
    // into a plain blank, and the rows for \line and \~ could then not tell them apart. Only the
    // paragraph separator is mapped, to keep the expected strings readable.
    static QString Text(const QTextDocument& doc)
    {
        QString t = doc.toRawText();
        t.replace(QChar(QChar::ParagraphSeparator), u'\n');
        return t;
    }
    // Looks at the first occurrence of the probe only, so a probe must not appear earlier in the
    // text.
    static QTextCharFormat FormatAt(const QTextDocument& doc, const QString& probe)
    {
        const int at = doc.toRawText().indexOf(probe);
        if (at < 0)
            return QTextCharFormat();
        // QTextCursor takes a non-const document; the cursor is only read from here.
        QTextCursor c(const_cast<QTextDocument*>(&doc));
        // charFormat() describes the character before the cursor, hence the + 1: for "x" in "ax"
        // the index is 1 and the cursor goes to 2.
        c.setPosition(at + 1);
        return c.charFormat();
    }
};

void tst_RtfReader::text_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << "{\\rtf1 Hello}"
                           << "Hello";
    QTest::newRow("paragraphs") << "{\\rtf1 a\\par b\\par\\par c}"
                                << "a\nb\n\nc";
    QTest::newRow("line and tab") << "{\\rtf1 a\\line b\\tab c}"
                                  << QString("a") + QChar(0x2028) + "b\tc";
    // Bare line breaks in RTF are only source layout; a paragraph needs \par or a backslash before
    // the break, as in the next row.
    QTest::newRow("CR LF ignored") << "{\\rtf1 a\r\nb\rc\nd}"
                                   << "abcd";
    QTest::newRow("escaped line break is a paragraph") << "{\\rtf1 a\\\nb}"
                                                       << "a\nb";
    // One blank ends the control word and is swallowed with it; the second is text.
    QTest::newRow("em dash keeps the second blank")
        << "{\\rtf1 group \\emdash  the}" << QString("group ") + QChar(0x2014) + " the";
    QTest::newRow("dash and quote words")
        << "{\\rtf1\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}"
        << QString(QChar(0x2013)) + QChar(0x2022) + QChar(0x2018) + QChar(0x2019) + QChar(0x201C) +
               QChar(0x201D);
    QTest::newRow("escaped specials") << "{\\rtf1 \\\\ \\{x\\}}"
                                      << "\\ {x}";
    // 0x80 and 0x97 are the euro sign and the em dash in code page 1252 but control characters in
    // Latin-1, so these two tell the decoders apart.
    QTest::newRow("hex escape code page 1252")
        << "{\\rtf1 caf\\'e9 \\'80\\'97}"
        << QString("caf") + QChar(0xE9) + " " + QChar(0x20AC) + QChar(0x2014);
    QTest::newRow("non-breaking space") << "{\\rtf1 a\\~b}" << QString("a") + QChar(0xA0) + "b";
    QTest::newRow("unicode skips one fallback")
        << "{\\rtf1\\uc1 \\u8364?x}" << QString(QChar(0x20AC)) + "x";
    // The four bytes of \'e9 count as one fallback character, so x survives.
    QTest::newRow("unicode skips a hex fallback")
        << "{\\rtf1\\uc1 \\u233\\'e9x}" << QString(QChar(0xE9)) + "x";
    QTest::newRow("uc2 skips two") << "{\\rtf1\\uc2 \\u8364??y}" << QString(QChar(0x20AC)) + "y";
    QTest::newRow("uc0 skips none") << "{\\rtf1\\uc0 \\u8364?y}" << QString(QChar(0x20AC)) + "?y";
    // The number is a signed 16-bit value: -3 + 65536 = 65533, which is 0xFFFD.
    QTest::newRow("negative unicode") << "{\\rtf1 \\u-3?}" << QString(QChar(0xFFFD));
    // -10179 becomes 0xD83D and -8704 becomes 0xDE00, together U+1F600. The fallback between the
    // halves must not split the pair.
    QTest::newRow("surrogate pair")
        << "{\\rtf1 \\u-10179?\\u-8704?}" << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("unpaired high surrogate")
        << "{\\rtf1 \\u-10179?z}" << QString(QChar(0xFFFD)) + "z";
    QTest::newRow("unknown words skipped") << "{\\rtf1\\foo12 text\\bar-3\\baz}"
                                           << "text";
    QTest::newRow("starred destination skipped") << "{\\rtf1{\\*\\generator Foo 1.0;}keep}"
                                                 << "keep";
    QTest::newRow("known destination skipped") << "{\\rtf1{\\info{\\title T}}body}"
                                               << "body";
    QTest::newRow("tables not shown")
        << "{\\rtf1{\\fonttbl{\\f0\\fswiss Verdana;}}{\\colortbl;\\red1\\green2\\blue3;}x}"
        << "x";
    // The three bytes after the blank are {, } and the backslash. They are data, so they neither
    // open a group nor start \b, and the b that follows is plain text.
    QTest::newRow("bin data skipped") << "{\\rtf1 a\\bin3 {}\\b}"
                                      << "ab";
    QTest::newRow("unbalanced open groups") << "{\\rtf1{\\b open"
                                            << "open";
    QTest::newRow("stray closing braces") << "{\\rtf1 a}}}b"
                                          << "ab";
    QTest::newRow("lone backslash at end") << "{\\rtf1 x\\"
                                           << "x";
    QTest::newRow("truncated word") << "{\\rtf1 x\\emda"
                                    << "x";
    QTest::newRow("truncated hex escape") << "{\\rtf1 x\\'4"
                                          << "x";
    // Only the escape introducer is dropped; the characters that are not hex digits stay as text.
    QTest::newRow("bad hex escape") << "{\\rtf1 x\\'zzy}"
                                    << "xzzy";
    QTest::newRow("huge number") << "{\\rtf1\\fs99999999999999999999 big}"
                                 << "big";
    // The fallback skip ends at the closing brace, however large the count, so abc is lost but def
    // is read.
    QTest::newRow("huge uc count") << "{\\rtf1\\uc99999999999 \\u65 abc}def"
                                   << "Adef";
    // A count past the end of the input takes what is left, brace included.
    QTest::newRow("huge bin count") << "{\\rtf1 a\\bin99999999999999 abc}"
                                    << "a";
    QTest::newRow("overlong word") << QString("{\\rtf1 \\") + QString(5000, u'q') + "12 y}"
                                   << "y";
    QTest::newRow("empty") << ""
                           << "";
    // No \rtf header is required; input without one is read as text.
    QTest::newRow("not rtf at all") << "just text"
                                    << "just text";
}

void tst_RtfReader::text()
{
    QFETCH(QString, rtf);
    QFETCH(QString, text);
    QTextDocument doc;
    ReadRtf(rtf, &doc);
    QCOMPARE(Text(doc), text);
}

void tst_RtfReader::format_data()
{
    QTest::addColumn<QString>("rtf");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<double>("points");
    QTest::addColumn<QColor>("colour"); // invalid: no colour of its own

    // Entries are numbered from 0: dark grey, yellow, then an empty one that stands for the
    // automatic colour.
    const QString table = "{\\colortbl\\red64\\green64\\blue64;\\red255\\green255\\blue64;;}";
    QTest::newRow("defaults") << "{\\rtf1 x}"
                              << "x" << false << 12.0 << QColor();
    QTest::newRow("font size in half points") << "{\\rtf1\\fs32 x}"
                                              << "x" << false << 16.0 << QColor();
    QTest::newRow("bold") << "{\\rtf1\\b x}"
                          << "x" << true << 12.0 << QColor();
    QTest::newRow("bold off") << "{\\rtf1\\b a\\b0 x}"
                              << "x" << false << 12.0 << QColor();
    QTest::newRow("group restores") << "{\\rtf1\\fs32{\\b\\fs24 a}x}"
                                    << "x" << false << 16.0 << QColor();
    // \pard resets paragraph settings only; \plain, two rows down, resets the character format.
    QTest::newRow("pard keeps character format") << "{\\rtf1\\b a\\par\\pard x}"
                                                 << "x" << true << 12.0 << QColor();
    QTest::newRow("plain resets") << "{\\rtf1\\b\\fs40 a\\plain x}"
                                  << "x" << false << 12.0 << QColor();
    QTest::newRow("first colour") << "{\\rtf1" + table + "\\cf0 x}"
                                  << "x" << false << 12.0 << QColor(64, 64, 64);
    QTest::newRow("second colour") << "{\\rtf1" + table + "\\cf1 x}"
                                   << "x" << false << 12.0 << QColor(255, 255, 64);
    QTest::newRow("empty entry is automatic") << "{\\rtf1" + table + "\\cf2 x}"
                                              << "x" << false << 12.0 << QColor();
    QTest::newRow("index beyond the table") << "{\\rtf1" + table + "\\cf7 x}"
                                            << "x" << false << 12.0 << QColor();
    // Each component is held to 0..255: 999 becomes 255 and -5 becomes 0.
    QTest::newRow("colour components clamped")
        << "{\\rtf1{\\colortbl\\red999\\green-5\\blue7;}\\cf0 x}"
        << "x" << false << 12.0 << QColor(255, 0, 7);
    QTest::newRow("group colour") << "{\\rtf1" + table + "\\cf0 a{\\cf1\\b x}b}"
                                  << "x" << true << 12.0 << QColor(255, 255, 64);
    QTest::newRow("after group colour") << "{\\rtf1" + table + "\\cf0 a{\\cf1\\b y}x}"
                                        << "x" << false << 12.0 << QColor(64, 64, 64);
    // The digits overflow an integer, yet the size must end at the upper limit and not wrap to
    // something small or negative.
    QTest::newRow("huge size clamped") << "{\\rtf1\\fs99999999999999999999 x}"
                                       << "x" << false << 1638.0 << QColor();
    QTest::newRow("zero size clamped") << "{\\rtf1\\fs0 x}"
                                       << "x" << false << 1.0 << QColor();
}

void tst_RtfReader::format()
{
    QFETCH(QString, rtf);
    QFETCH(QString, probe);
    QFETCH(bool, bold);
    QFETCH(double, points);
    QFETCH(QColor, colour);
    QTextDocument doc;
    ReadRtf(rtf, &doc);
    const QTextCharFormat f = FormatAt(doc, probe);
    QVERIFY(f.isValid());
    QCOMPARE(f.fontWeight() == QFont::Bold, bold);
    QCOMPARE(f.fontPointSize(), points);
    // foreground() hands back a default brush when none is set, so the property itself is tested
    // to tell "no colour" from a real one.
    QCOMPARE(f.hasProperty(QTextFormat::ForegroundBrush), colour.isValid());
    if (colour.isValid())
        QCOMPARE(f.foreground().color(), colour);
}

void tst_RtfReader::fontTableNamesTheFamily()
{
    QTextDocument doc;
    ReadRtf(
        QString("{\\rtf1\\deff0{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Verdana;}{\\f1 Courier "
                "New;}}a\\f1 b\\f5 c}"),
        &doc);
    // No \f precedes a, so its family comes from \deff0. The name must come out without the
    // control words before it or the closing semicolon.
    QCOMPARE(FormatAt(doc, "a").fontFamilies().toStringList(), QStringList{"Verdana"});
    QCOMPARE(FormatAt(doc, "b").fontFamilies().toStringList(), QStringList{"Courier New"});
    // \f5 is not in the table: the text gets no family and does not keep Courier New from \f1.
    QVERIFY(!FormatAt(doc, "c").hasProperty(QTextFormat::FontFamilies));
}

void tst_RtfReader::rawBytesAreCodePage1252()
{
    QTextDocument doc;
    ReadRtf(QByteArray("{\\rtf1 caf\xe9 \x80}"), &doc);
    QCOMPARE(Text(doc), QString("caf") + QChar(0xE9) + " " + QChar(0x20AC));
    // The cast selects the overload that takes a parent and returns a new document. With a null
    // parent no QObject deletes it, so the unique_ptr does.
    std::unique_ptr<QTextDocument> owned(
        ReadRtf(QByteArray("{\\rtf1 z}"), static_cast<QObject*>(nullptr)));
    QCOMPARE(owned->toPlainText(), QString("z"));
}

// Text added after reading takes the format in force at the end: what the
// help window's closing lines rely on.
void tst_RtfReader::paragraphsCarryTheFormatInForce()
{
    QTextDocument doc;
    ReadRtf(
        QString(
            "{\\rtf1{\\colortbl\\red64\\green64\\blue64;}\\fs32{\\b Title}\\par\\fs24 body\\par}"),
        &doc);
    QCOMPARE(Text(doc), QString("Title\nbody\n"));
    // The input ends in \par, so the cursor lands in an empty last block, which has no characters
    // to take a format from; the block's own character format must carry it.
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    c.insertBlock();
    c.insertText("added");
    const QTextCharFormat f = FormatAt(doc, "added");
    // Bold ended with its group and \fs24 gives 12 points. No \cf occurs in the input, so the grey
    // shows that entry 0 applies by default once a table exists.
    QCOMPARE(f.fontPointSize(), 12.0);
    QCOMPARE(f.fontWeight(), int(QFont::Normal));
    QCOMPARE(f.foreground().color(), QColor(64, 64, 64));
}

void tst_RtfReader::readingAgainReplacesTheContent()
{
    QTextDocument doc;
    // The first text is bold so that a format left over from it would show in the second reading.
    ReadRtf(QString("{\\rtf1\\b one\\par two}"), &doc);
    ReadRtf(QString("{\\rtf1 three}"), &doc);
    QCOMPARE(Text(doc), QString("three"));
    QCOMPARE(FormatAt(doc, "three").fontWeight(), int(QFont::Normal));
}

void tst_RtfReader::deepNestingAndFloods()
{
    QTextDocument doc;
    // A reader that recursed once per brace could run out of stack at this depth. The text after
    // the last brace lies outside every group and still counts.
    ReadRtf(QString(200000, u'{') + "deep" + QString(200000, u'}') + "after", &doc);
    QCOMPARE(Text(doc), QString("deepafter"));
    ReadRtf(QString(100000, u'}') + "x", &doc);
    QCOMPARE(Text(doc), QString("x"));
    ReadRtf(QString("{\\rtf1 ") + QString("\\par").repeated(20000), &doc);
    // A new document already has one block and each \par adds another: 20000 + 1.
    QCOMPARE(doc.blockCount(), 20001);
}

// Cut and scrambled copies of a real document are read to their end.
void tst_RtfReader::mutatedInputNeverFails()
{
    const QByteArray base = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss "
                            "Verdana;}}{\\colortbl\\red64\\green64"
                            "\\blue64;\\red255\\green255\\blue64;}\\uc1\\pard\\f0\\fs32\\cf0\r\n{"
                            "\\b Title}\\par\\par\\fs24 "
                            "{\\cf1\\b Yellow} \\emdash  caf\\'e9 \\u8364? \\{x\\}\\par}";
    // Mostly characters with meaning to RTF, so that an edit is likely to open, close or break a
    // construct.
    const char alphabet[] = "{}\\'*;0123456789-abfsuc \r\n\x80\xff";
    // A fixed seed repeats the same inputs on each run, so the round number in a failure message
    // is enough to find the case again.
    const quint32 seed = 7720;
    QRandomGenerator rng(seed);
    for (int round = 0; round < 3000; ++round) {
        // bounded() excludes its limit; the + 1 lets a cut keep the whole base, and 0 gives empty
        // input, for which the edit loop below is skipped.
        QByteArray input = base.left(rng.bounded(base.size() + 1));
        const int edits = rng.bounded(8);
        for (int e = 0; e < edits && !input.isEmpty(); ++e)
            input[rng.bounded(input.size())] = alphabet[rng.bounded(int(sizeof alphabet) - 1)];
        QTextDocument doc;
        ReadRtf(input, &doc);
        // Percent encoding keeps control and high bytes readable in the message.
        const QString where = QString("seed %1, round %2: %3")
                                  .arg(seed)
                                  .arg(round)
                                  .arg(QString::fromLatin1(input.toPercentEncoding()));
        // Every character read takes at least one byte of input; the
        // document's own closing paragraph mark is the one more.
        QVERIFY2(doc.characterCount() <= input.size() + 1, qPrintable(where));
        // A cut document keeps its tables and control words out of the text.
        if (edits == 0) {
            // Limited to unedited cuts because an edit may overwrite a backslash or brace and
            // rightly turn a control word into text. The base has no escaped backslash, so none
            // may appear.
            const QString text = Text(doc);
            for (const char* hidden : {"Verdana", "fswiss", "ansi", "red64", "fs24", "\\"})
                QVERIFY2(!text.contains(QLatin1String(hidden)), qPrintable(where + " " + text));
        }
    }
}

QTEST_MAIN(tst_RtfReader)
#include "tst_rtfreader.moc"
