#pragma once

#include <QSize>
#include <QString>

// The texts of the setup supporter's windows, built from the product settings.
// Kept free of widgets so that every combination can be checked on its own.

struct THelpTextValues {
    QString CompanyName;
    QString CardName;
    bool bSeries = true;
    bool MultiPort = false;
    bool CardListing = false; // a product that lists its installed cards
};

// Escapes a setting value for insertion into RTF text. Plain ASCII without
// backslashes or braces comes back unchanged; other characters become \uN
// (with the '?' fallback that \uc1 skips).
QString RtfEscape(const QString& value);

// The help window's RTF document.
QString BuildHelpRtf(const THelpTextValues& values);

// The technical support window's plain text.
QString BuildSupportText(const QString& companyName, const QString& callHow);

// The header line across the main window.
QString HeaderCaption(const QString& cardName, bool bSeries, bool cardsFound);

// Caption of the File menu entry and of the installed-cards window.
QString DisplayCardsCaption(const QString& cardName);
QString CardsWindowCaption(const QString& cardName);

// Client size of the help window on a screen of the given size: the design
// size 305 x 138 grown by min(width / 800, height / 450), never shrunk,
// rounded half to even.
QSize HelpClientSize(const QSize& screen);

// Rounds to the nearest integer, an exact half to the even neighbour.
int RoundHalfEven(double value);
