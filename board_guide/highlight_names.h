#pragma once

#include <QString>

// The popup caption of a highlight title: the title without its ampersands.
QString PopupCaptionOf(const QString& title);

// The identifier form of a title, used to name its menu item: leading
// characters dropped up to the first ASCII letter or '_', then everything but
// ASCII letters, digits and '_' removed.
QString MenuNameOf(const QString& title);
