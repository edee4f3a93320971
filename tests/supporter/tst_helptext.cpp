/*
 * Compares the results of the text and size functions with literal expectations, without opening a
 * window. The help text is checked in two ways: as raw RTF, character for character, and after
 * ReadRtf has loaded it into a QTextDocument, by paragraph and character format. SettingsValues
 * and SettingsRtf are the matching input and output that the other help text slots start from, so
 * a change of wording has to be made in SettingsRtf and in the paragraph numbers and probes that
 * depend on it. The slots share no changing state and can run in any order.
 */
#include "help_text.h"
#include "rtf_reader.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

// The texts that the setup supporter builds from the product settings.
class tst_HelpText : public QObject
{
    Q_OBJECT

private slots:
    void settingsProgramHelpText();
    void helpTextVariants_data();
    void helpTextVariants();
    void settingValuesAreEscaped_data();
    void settingValuesAreEscaped();
    void helpTextRendersAsDesigned();
    void supportText();
    void headerCaption_data();
    void headerCaption();
    void helpClientSize_data();
    void helpClientSize();
    void roundHalfEven_data();
    void roundHalfEven();
};

namespace
{

// The settings program's help text, character for character.
const QString SettingsRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 "
    "Verdana;}}{\\colortbl\\red64\\green64\\blue64;\\red255\\green255\\blue64;\\red64\\green64"
    "\\blue255;\\red255\\green64\\blue64;}\\viewkind4\\uc1\\pard\\f0\\fs32\\cf0\r\n"
    "{\\b Velcor KVQ-7720 Settings Program}\\par\\par\\fs24\r\n"
    "This program will help you configure the option jumpers and settings associated with this "
    "product. You should have the product in-hand when first using this program.\\par\\par\r\n"
    "{\\cf1\\fs24\\b Yellow circles} provide information on configuring jumpers and "
    "switches.\\par\\par\r\n"
    "{\\cf2\\fs24\\b Blue circles} are informational only. They provide information on standard "
    "and optional features of the product family.\\par\\par\r\n"
    "{\\cf3\\fs24\\b Red circles} handle calibration and types of configuration that require "
    "actually controlling the hardware device. Run this settings program again once the card is "
    "installed. Repeat the {\\cf1 setup circles} (using the same settings) to configure this "
    "program, then perform the {\\cf3 calibration circles}.\\par\\par\r\n"
    "Mouse over the highlight circles to see configuration or information popups for {\\cf1 "
    "setup}, {\\cf2 features}, and {\\cf3 calibration}. Click a highlight circle to make its popup "
    "remain on-screen. You can have all or as many of these popups onscreen at the same time as "
    "you desire.\\par\\par\r\n"
    "}";

// Input for which BuildHelpRtf has to return SettingsRtf. MultiPort and CardListing keep their
// defaults, and the expected text has neither of the paragraphs they add.
THelpTextValues SettingsValues()
{
    THelpTextValues v;
    v.CompanyName = "Velcor";
    v.CardName = "KVQ-7720";
    v.bSeries = false;
    return v;
}

// Returns the format of the first character of the first occurrence of probe. A probe that also
// occurs earlier in the text therefore has to be made longer until it is unique.
QTextCharFormat FormatAt(QTextDocument& doc, const QString& probe)
{
    // The raw text has one character per document position, paragraph ends included, so the index
    // can be used as a cursor position.
    const int at = doc.toRawText().indexOf(probe);
    // A default format has no font size, weight or colour set, so a probe that is not found makes
    // the size and colour comparisons fail.
    if (at < 0)
        return QTextCharFormat();
    QTextCursor c(&doc);
    // charFormat() describes the character before the cursor. For a probe at index 0 the cursor
    // goes to 1, so that the probe's own first character is read.
    c.setPosition(at + 1);
    return c.charFormat();
}

} // namespace

void tst_HelpText::settingsProgramHelpText()
{
    QCOMPARE(BuildHelpRtf(SettingsValues()), SettingsRtf);
}

void tst_HelpText::helpTextVariants_data()
{
    QTest::addColumn<bool>("series");
    QTest::addColumn<QString>("cardName");
    QTest::addColumn<bool>("multiPort");
    QTest::addColumn<bool>("cardListing");
    QTest::addColumn<QString>("title"); // in place of the settings program's title
    QTest::addColumn<QString>("tail");  // after the last paragraph of the settings program's text

    // The first space after \emdash ends the control word and the second one is text, so the
    // reader shows a single space after the dash.
    const QString note =
        "{\\fs32\\b Note:} Make sure to set the jumpers for each option group \\emdash  the "
        "configuration options for each port are handled identically; this program only shows the "
        "setup once, but you need to perform this setup for each group of options on your "
        "device.\\par\\par\r\n";
    // A tail of just the closing brace means that nothing is added after the last paragraph; the
    // series flag changes the title alone.
    QTest::newRow("series") << true << "KVQ-7720" << false << false
                            << "{\\b Velcor KVQ-7720 Series Settings Program}"
                            << "}";
    QTest::newRow("card name B") << false << "KVQ7720" << false << false
                                 << "{\\b Velcor KVQ7720 Settings Program}"
                                 << "}";
    QTest::newRow("multi-port") << false << "KVQ-7720" << true << false
                                << "{\\b Velcor KVQ-7720 Settings Program}" << note + "}";
    QTest::newRow("card listing")
        << true << "KVQ7720" << false << true << "{\\b Velcor KVQ7720 Series Settings Program}"
        << "To see a list of KVQ7720 cards installed, click \"Display KVQ7720 Cards Installed\" "
           "under the File menu.\\par\\par\r\n}";
    // With both options on, the port note comes before the card listing sentence.
    QTest::newRow("all") << true << "X1" << true << true
                         << "{\\b Velcor X1 Series Settings Program}"
                         << note + "To see a list of X1 cards installed, click \"Display X1 Cards "
                                   "Installed\" under the File menu.\\par\\par\r\n}";
}

void tst_HelpText::helpTextVariants()
{
    QFETCH(bool, series);
    QFETCH(QString, cardName);
    QFETCH(bool, multiPort);
    QFETCH(bool, cardListing);
    QFETCH(QString, title);
    QFETCH(QString, tail);
    THelpTextValues v = SettingsValues();
    v.bSeries = series;
    v.CardName = cardName;
    v.MultiPort = multiPort;
    v.CardListing = cardListing;
    QString expected = SettingsRtf;
    // The title is the one place in the baseline that holds the card name, so replacing it covers
    // a changed name as well.
    expected.replace("{\\b Velcor KVQ-7720 Settings Program}", title);
    // The baseline ends in a line break and the brace. Taking off one character leaves the line
    // break in place, and the tail supplies its own paragraphs and the brace again.
    expected.chop(1); // the closing brace
    QCOMPARE(BuildHelpRtf(v), expected + tail);
}

void tst_HelpText::settingValuesAreEscaped_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownCard");

    QTest::newRow("plain") << "Velcor"
                           << "KVQ-7720"
                           << "Velcor KVQ-7720 Settings Program"
                           << "KVQ-7720";
    // Taken as RTF, this card name would close the title's group, open another and start a new
    // paragraph. The expected title shows the same characters as plain text.
    QTest::newRow("backslash and braces") << "A\\B {C}"
                                          << "K}{\\par"
                                          << "A\\B {C} K}{\\par Settings Program"
                                          << "K}{\\par";
    // The RTF header declares code page 1252, which contains U+00E9 but not U+2126, so the row
    // covers a character inside the code page and one outside it.
    QTest::newRow("non-ASCII") << QString("Caf") + QChar(0xE9) << QString("K") + QChar(0x2126)
                               << QString("Caf") + QChar(0xE9) + " K" + QChar(0x2126) +
                                      " Settings Program"
                               << QString("K") + QChar(0x2126);
    QTest::newRow("tab kept, line break dropped") << "A\tB"
                                                  << "C\r\nD"
                                                  << "A\tB CD Settings Program"
                                                  << "CD";
}

// Whatever the names hold, the help text reads them back as they were and
// the rest of the document keeps its shape.
void tst_HelpText::settingValuesAreEscaped()
{
    QFETCH(QString, company);
    QFETCH(QString, card);
    QFETCH(QString, title);
    QFETCH(QString, shownCard);
    THelpTextValues v = SettingsValues();
    v.CompanyName = company;
    v.CardName = card;
    // Puts the card name into the text in two more places, outside the bold title group.
    v.CardListing = true;
    QTextDocument doc;
    ReadRtf(BuildHelpRtf(v), &doc);
    const QStringList paragraphs = doc.toRawText().split(QChar(QChar::ParagraphSeparator));
    QCOMPARE(paragraphs.value(0), title);
    // Seven text paragraphs, each ended by two \par, make 14 breaks and so 15 pieces. The texts
    // sit at the even indexes 0 to 12 with empty ones between them, which puts the card listing at
    // 12. An unescaped \par in a name would raise the count.
    QCOMPARE(paragraphs.size(), 15);
    QCOMPARE(paragraphs.value(12), "To see a list of " + shownCard +
                                       " cards installed, click \"Display " + shownCard +
                                       " Cards Installed\" under the File menu.");
    // Shows that the colour table and the groups after the title still work whatever the names
    // contain.
    QCOMPARE(FormatAt(doc, "Yellow circles").foreground().color(), QColor(255, 255, 64));
}

void tst_HelpText::helpTextRendersAsDesigned()
{
    THelpTextValues v = SettingsValues();
    v.MultiPort = true;
    QTextDocument doc;
    ReadRtf(BuildHelpRtf(v), &doc);

    const QTextCharFormat title = FormatAt(doc, "Velcor KVQ-7720 Settings Program");
    // RTF counts font sizes in half points, so \fs32 is 16 points and \fs24 is 12.
    QCOMPARE(title.fontPointSize(), 16.0);
    QCOMPARE(title.fontWeight(), int(QFont::Bold));
    QCOMPARE(title.fontFamilies().toStringList(), QStringList{"Verdana"});
    // The colour table has no empty first entry, so \cf0 selects its first colour, 64, 64, 64, and
    // \cf1 selects the yellow.
    QCOMPARE(title.foreground().color(), QColor(64, 64, 64));

    const QTextCharFormat body = FormatAt(doc, "This program will help");
    QCOMPARE(body.fontPointSize(), 12.0);
    QCOMPARE(body.fontWeight(), int(QFont::Normal));
    QCOMPARE(body.foreground().color(), QColor(64, 64, 64));

    // The bold phrases open the colour paragraphs; the later mentions switch the colour alone.
    // "features, and" includes the comma because "features" already occurs, uncoloured, in the
    // paragraph on blue circles.
    const struct {
        const char* probe;
        QColor colour;
        bool bold;
    } phrases[] = {
        {"Yellow circles", QColor(255, 255, 64), true},
        {"Blue circles", QColor(64, 64, 255), true},
        {"Red circles", QColor(255, 64, 64), true},
        {"setup circles", QColor(255, 255, 64), false},
        {"calibration circles", QColor(255, 64, 64), false},
        {"features, and", QColor(64, 64, 255), false},
    };
    for (const auto& p : phrases) {
        const QTextCharFormat f = FormatAt(doc, p.probe);
        QCOMPARE(f.foreground().color(), p.colour);
        QCOMPARE(f.fontWeight() == QFont::Bold, p.bold);
        QCOMPARE(f.fontPointSize(), 12.0);
    }
    // The probe starts at the space right after the "Yellow circles" group, where bold has to end
    // with the closing brace.
    QCOMPARE(FormatAt(doc, " provide information").fontWeight(), int(QFont::Normal));
    QCOMPARE(FormatAt(doc, "Note:").fontPointSize(), 16.0);
    // The dash has exactly one space on either side once the control word has been read.
    QVERIFY(
        doc.toRawText().contains(QString("option group ") + QChar(0x2014) + " the configuration"));
}

void tst_HelpText::supportText()
{
    // The company name goes in twice, and the second argument is a whole phrase that follows "call
    // us". Paragraphs are separated by CR LF pairs here, which a text box later reports as plain
    // line feeds.
    QCOMPARE(BuildSupportText("Velcor", "weekdays at (555) 010-7720"),
             QString("There are several ways to get technical support. First and fastest is to "
                     "skim the relevant "
                     "sections of the manual. However, some questions require personal assistance, "
                     "and Velcor "
                     "stands ready to provide that help. You can call us weekdays at (555) "
                     "010-7720 for any of "
                     "your product questions.\r\n\r\nIn order to provide the best and fastest "
                     "support possible, "
                     "we ask that you be at your computer when you call, and have the Velcor "
                     "product manual and "
                     "Software Master CD at hand."));
}

void tst_HelpText::headerCaption_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("series");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("caption");

    QTest::newRow("found") << "KVQ-7720" << false << true << "KVQ-7720 Settings Program";
    QTest::newRow("found series") << "KVQ-7720" << true << true
                                  << "KVQ-7720 Series Settings Program";
    // Without the series flag the caption leaves out the word "Card" too, so the two not-found
    // captions differ by more than "Series".
    QTest::newRow("none") << "KVQ-7720" << false << false << "No KVQ-7720 Found";
    QTest::newRow("none series") << "KVQ-7720" << true << false << "No KVQ-7720 Series Card Found";
}

void tst_HelpText::headerCaption()
{
    QFETCH(QString, card);
    QFETCH(bool, series);
    QFETCH(bool, found);
    QFETCH(QString, caption);
    QCOMPARE(HeaderCaption(card, series, found), caption);
}

// The rows agree with one factor for both sides, the smaller of width / 800 and height / 450 but
// not below 1, applied to 305 x 138 and rounded half to even. For 1024 x 768 it is 1.28, giving
// 390.4 and 176.64, so 390 x 177. For 2560 x 900 the height limits it to 2, giving 610 x 276.
void tst_HelpText::helpClientSize_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("client");

    QTest::newRow("800x600") << QSize(800, 600) << QSize(305, 138);
    QTest::newRow("1024x768") << QSize(1024, 768) << QSize(390, 177);
    // The factor 1.5 gives a width of 457.5, which goes to the even 458, and a height of exactly
    // 207.
    QTest::newRow("1200x900 half to even") << QSize(1200, 900) << QSize(458, 207);
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(732, 331);
    QTest::newRow("height decides") << QSize(2560, 900) << QSize(610, 276);
    QTest::newRow("smaller screen") << QSize(640, 480) << QSize(305, 138);
    // A default QSize is -1 x -1, which has to end at the smallest size just like a screen that is
    // too small.
    QTest::newRow("no screen") << QSize() << QSize(305, 138);
}

void tst_HelpText::helpClientSize()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, client);
    QCOMPARE(HelpClientSize(screen), client);
}

void tst_HelpText::roundHalfEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");
    QTest::newRow("457.5") << 457.5 << 458;
    QTest::newRow("458.5") << 458.5 << 458;
    QTest::newRow("0.5") << 0.5 << 0;
    QTest::newRow("1.5") << 1.5 << 2;
    QTest::newRow("390.4") << 390.4 << 390;
    QTest::newRow("176.64") << 176.64 << 177;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("-3.5") << -3.5 << -4;
}

void tst_HelpText::roundHalfEven()
{
    QFETCH(double, value);
    QFETCH(int, rounded);
    QCOMPARE(RoundHalfEven(value), rounded);
}

QTEST_MAIN(tst_HelpText)
#include "tst_helptext.moc"
