#pragma once

#include <QAccessibleWidget>

class TImageControl;

// An image control as assistive technology sees it: a check box whose state
// follows the picture when it stands for an on/off state, a graphic otherwise.
class TImageControlAccessible : public QAccessibleWidget
{
public:
    explicit TImageControlAccessible(TImageControl* control);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // The factory for QAccessible::installFactory.
    static QAccessibleInterface* Create(const QString& className, QObject* object);

private:
    TImageControl* Control() const;
};
