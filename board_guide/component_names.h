#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class QObject;

// Base name followed by the smallest number from 1 upward that no component
// of the owner uses yet (the owner's lookup by name ignores letter case).
QString UniqueComponentName(const QObject* owner, const QString& base);

// Index at which a type menu goes into a menu bar with these captions: in
// front of the first caption that the type menu must precede, else at the end.
int TypeMenuInsertIndex(const QStringList& captions, uint8_t highlightType);
