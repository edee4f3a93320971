/*
 * Derives a popup caption and an identifier from a highlight title, using ASCII tests that do not
 * depend on the locale.
 */
#include "highlight_names.h"

namespace
{

bool isAsciiLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

QString PopupCaptionOf(const QString& title)
{
    QString caption = title;
    caption.remove(u'&');
    return caption;
}

QString MenuNameOf(const QString& title)
{
    int start = 0;
    // "&1. Set-up 2" gives "Setup2"; a title with no ASCII letter or '_' gives an empty name.
    while (start < title.size() && !isAsciiLetter(title[start]) && title[start] != u'_')
        ++start;
    QString name;
    for (int i = start; i < title.size(); ++i) {
        const QChar c = title[i];
        if (i == start || isAsciiLetter(c) || isAsciiDigit(c) || c == u'_')
            name += c;
    }
    return name;
}
