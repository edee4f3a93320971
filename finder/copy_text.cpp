#include "copy_text.h"

namespace
{

QString Line(const QStringList& cells)
{
    QStringList clean;
    for (QString cell : cells) {
        cell.replace(QLatin1Char('\t'), QLatin1Char(' '));
        cell.replace(QLatin1Char('\n'), QLatin1Char(' '));
        cell.replace(QLatin1Char('\r'), QLatin1Char(' '));
        clean << cell;
    }
    return clean.join(QLatin1Char('\t')) + QLatin1Char('\n');
}

} // namespace

QString CopyText(const QStringList& header, const QList<QStringList>& rows)
{
    QString text = Line(header);
    for (const QStringList& row : rows)
        text += Line(row);
    return text;
}
