#pragma once

#include <QString>

class QWidget;

// Announces a status text to assistive technology: the status bar's accessible
// name becomes the text, which sends the name-change event that screen readers
// speak for a status bar (Qt 6.4 has no announcement event of its own).
void AnnounceStatus(QWidget* statusBar, const QString& text);
