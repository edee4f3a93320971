#include "status_announcement.h"

#include <QAccessible>
#include <QWidget>

void AnnounceStatus(QWidget* statusBar, const QString& text)
{
    if (!statusBar)
        return;
    // The same text again is still news (a second failed connect, say).
    if (statusBar->accessibleName() == text) {
        QAccessibleEvent event(statusBar, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
        return;
    }
    statusBar->setAccessibleName(text);
}
