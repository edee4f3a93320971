#include "board_highlight_accessible.h"

#include "accessible_texts.h"
#include "board_highlight.h"
#include "highlight_names.h"
#include "radio_panel.h"

TBoardHighlightAccessible::TBoardHighlightAccessible(TBoardHighlight* highlight)
    : QAccessibleWidget(highlight, QAccessible::Button)
{
}

TBoardHighlight* TBoardHighlightAccessible::Highlight() const
{
    return static_cast<TBoardHighlight*>(widget());
}

QString TBoardHighlightAccessible::text(QAccessible::Text t) const
{
    const TBoardHighlight* h = Highlight();
    switch (t) {
    case QAccessible::Name:
        // As its menu item shows the title: without the mnemonic marks.
        return h->accessibleName().isEmpty() ? PopupCaptionOf(h->Title()) : h->accessibleName();
    case QAccessible::Description:
        if (!h->accessibleDescription().isEmpty())
            return h->accessibleDescription();
        return h->RadioPanel() ? HighlightDescription(h->RadioPanel()->Lines()) : QString();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State TBoardHighlightAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    // The circle takes no keyboard focus; the accessible focus follows the
    // highlight, so that what the popup explains is spoken with its name.
    s.focusable = true;
    s.focused = Highlight()->AccessibleFocus();
    return s;
}

QStringList TBoardHighlightAccessible::actionNames() const
{
    return {pressAction()};
}

void TBoardHighlightAccessible::doAction(const QString& actionName)
{
    if (actionName == pressAction())
        Highlight()->Click();
}

QAccessibleInterface* TBoardHighlightAccessible::Create(const QString& className, QObject* object)
{
    if (className == QLatin1String("TBoardHighlight") && object && object->isWidgetType())
        return new TBoardHighlightAccessible(static_cast<TBoardHighlight*>(object));
    return nullptr;
}
