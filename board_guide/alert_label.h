#pragma once

#include <QLabel>

class QAccessibleInterface;

// A label that tells why something was refused. It looks like any label;
// assistive technology sees an alert, which screen readers read out as it
// appears, and again each time ShowAlert puts another text in it.
class TAlertLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TAlertLabel(QWidget* parent = nullptr);

    // Shows the text and announces it.
    void ShowAlert(const QString& text);

    // The factory for QAccessible::installFactory.
    static QAccessibleInterface* CreateAccessible(const QString& className, QObject* object);
};
