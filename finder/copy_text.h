#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Rows as tab-separated text with a header line, one line per row, each
// ending in a newline, as spreadsheets paste them. Tabs and line breaks
// inside a cell become spaces, so that a cell never splits a row.
QString CopyText(const QStringList& header, const QList<QStringList>& rows);
