/*
 * Builds the wording of the program's windows and the size of the help window from its arguments
 * alone. BuildHelpRtf joins fixed RTF pieces with setting values passed through RtfEscape, while
 * the support text and the captions are plain text and take the names as they are. HelpClientSize
 * scales a fixed design size and leaves the rounding to RoundHalfEven.
 */
#include "help_text.h"

#include <algorithm>
#include <cmath>

namespace
{

const QString CrLf = QStringLiteral("\r\n");

} // namespace

QString RtfEscape(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += u'\\';
            out += c;
        } else if (u == '\t') {
            // The space ends the control word and is not shown; without it a following letter
            // would be read as part of the word.
            out += QStringLiteral("\\tab ");
        } else if (u < 0x20) {
            // Line breaks and other control characters have no place in a name.
            continue;
        } else if (u < 0x80) {
            out += c;
        } else {
            // RTF takes a signed 16-bit number; surrogate halves go one by one.
            out += QStringLiteral("\\u%1?").arg(static_cast<short>(u));
        }
    }
    return out;
}

QString BuildHelpRtf(const THelpTextValues& v)
{
    // Already escaped here, so it must not go through RtfEscape again: its backslashes would be
    // doubled.
    const QString cardName = RtfEscape(v.CardName);
    QString t;
    t += QStringLiteral(
             "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{"
             "\\f0\\fswiss\\fprq2\\fcharset0 "
             "Verdana;}}{\\colortbl\\red64\\green64\\blue64;\\red255\\green255\\blue64;"
             "\\red64\\green64"
             "\\blue255;\\red255\\green64\\blue64;}\\viewkind4\\uc1\\pard\\f0\\fs32\\cf0") +
         CrLf + QStringLiteral("{\\b ");
    t += RtfEscape(v.CompanyName) + u' ' + cardName;
    if (v.bSeries)
        t += QStringLiteral(" Series");
    // The brace ends the bold group opened with the header, and \fs24 then sets 12 point for what
    // follows.
    t += QStringLiteral(" Settings Program}\\par\\par\\fs24") + CrLf;
    t += QStringLiteral(
             "This program will help you configure the option jumpers and settings associated "
             "with this product. You should have the product in-hand when first using this "
             "program.\\par\\par") +
         CrLf;
    t += QStringLiteral(
             "{\\cf1\\fs24\\b Yellow circles} provide information on configuring jumpers and "
             "switches.\\par\\par") +
         CrLf;
    t += QStringLiteral(
             "{\\cf2\\fs24\\b Blue circles} are informational only. They provide information on "
             "standard and optional features of the product family.\\par\\par") +
         CrLf;
    t += QStringLiteral(
        "{\\cf3\\fs24\\b Red circles} handle calibration and types of configuration that "
        "require actually controlling the hardware device. Run this settings program again "
        "once the card is installed. ");
    // Continues the paragraph begun by the piece before, which ends in a space and has no \par.
    t += QStringLiteral(
             "Repeat the {\\cf1 setup circles} (using the same settings) to configure this "
             "program, then perform the {\\cf3 calibration circles}.\\par\\par") +
         CrLf;
    t += QStringLiteral(
        "Mouse over the highlight circles to see configuration or information popups for "
        "{\\cf1 setup}, {\\cf2 features}, and {\\cf3 calibration}. Click a highlight circle to "
        "make its popup remain on-screen. ");
    t += QStringLiteral(
             "You can have all or as many of these popups onscreen at the same time as you "
             "desire.\\par\\par") +
         CrLf;
    if (v.MultiPort) {
        t += QStringLiteral(
            "{\\fs32\\b Note:} Make sure to set the jumpers for each option group \\emdash  "
            "the configuration options for each port are handled identically; ");
        t += QStringLiteral(
                 "this program only shows the setup once, but you need to perform this setup "
                 "for each group of options on your device.\\par\\par") +
             CrLf;
    }
    // The quoted entry repeats the wording of DisplayCardsCaption, so a change to one needs the
    // same change in the other.
    if (v.CardListing) {
        t += QStringLiteral("To see a list of ") + cardName +
             QStringLiteral(" cards installed, click ") + u'"' + QStringLiteral("Display ") +
             cardName + QStringLiteral(" Cards Installed") + u'"' +
             QStringLiteral(" under the File menu.\\par\\par") + CrLf;
    }
    // Closes the group opened by {\rtf1.
    t += u'}';
    return t;
}

QString BuildSupportText(const QString& companyName, const QString& callHow)
{
    // callHow lands in mid-sentence after "You can call us", so it has to be a phrase that reads
    // on from there.
    return QStringLiteral(
               "There are several ways to get technical support. First and fastest is to skim "
               "the relevant sections of the manual. However, some questions require personal "
               "assistance, and ") +
           companyName + QStringLiteral(" stands ready to provide that help. You can call us ") +
           callHow + QStringLiteral(" for any of your product questions.") + CrLf + CrLf +
           QStringLiteral(
               "In order to provide the best and fastest support possible, we ask that you be at "
               "your computer when you call, and have the ") +
           companyName + QStringLiteral(" product manual and Software Master CD at hand.");
}

QString HeaderCaption(const QString& cardName, bool bSeries, bool cardsFound)
{
    if (cardsFound)
        return cardName + (bSeries ? QStringLiteral(" Series") : QString()) +
               QStringLiteral(" Settings Program");
    return QStringLiteral("No ") + cardName +
           (bSeries ? QStringLiteral(" Series Card") : QString()) + QStringLiteral(" Found");
}

QString DisplayCardsCaption(const QString& cardName)
{
    return QStringLiteral("Display ") + cardName + QStringLiteral(" Cards Installed");
}

QString CardsWindowCaption(const QString& cardName)
{
    return cardName + QStringLiteral(" Cards installed");
}

int RoundHalfEven(double value)
{
    // nearbyint follows the current rounding mode, which is to-nearest-even
    // unless someone changed it; do it by hand to be independent of that.
    const double lower = std::floor(value);
    const double diff = value - lower;
    double r = lower;
    // An exact half goes up only from an odd lower neighbour: 3.5 gives 4, 2.5 gives 2, and -2.5
    // gives -2 because floor made it -3.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0.0))
        r = lower + 1.0;
    return static_cast<int>(r);
}

QSize HelpClientSize(const QSize& screen)
{
    const QSize design(305, 138);
    // The tighter direction decides: 1920 x 1080 gives 2.4 and a size of 732 x 331, while 1000 x
    // 450 gives 1 although the width alone would allow 1.25.
    double s = std::min(screen.width() / 800.0, screen.height() / 450.0);
    if (!(s >= 1.0))
        s = 1.0;
    return QSize(RoundHalfEven(design.width() * s), RoundHalfEven(design.height() * s));
}
