#pragma once

#include <QAccessibleWidget>

// Plain widgets made windows (popups, help, support, installed cards, outpad's
// form) look like anonymous panels to assistive technology; it should see
// windows, whose appearing and activation it follows.
class TWindowAccessible : public QAccessibleWidget
{
public:
    explicit TWindowAccessible(QWidget* window);

    // Marks a window to be seen as one; call it in its constructor, before
    // anything asks for its interface.
    static void Expose(QWidget* window);

    // The factory for QAccessible::installFactory: the windows marked so.
    static QAccessibleInterface* Create(const QString& className, QObject* object);
};
