#pragma once

#include <QAccessibleWidget>

class TBoardHighlight;

// A highlight circle as assistive technology sees it: a button named as its
// menu item, described by its popup's explanation, focused while it is the
// highlighted one. Pressing it is a click on the circle.
class TBoardHighlightAccessible : public QAccessibleWidget
{
public:
    explicit TBoardHighlightAccessible(TBoardHighlight* highlight);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // The factory for QAccessible::installFactory.
    static QAccessibleInterface* Create(const QString& className, QObject* object);

private:
    TBoardHighlight* Highlight() const;
};
