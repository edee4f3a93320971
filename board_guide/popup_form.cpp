#include "popup_form.h"

#include "anchors.h"
#include "board_highlight.h"
#include "geometry_keeper.h"
#include "popup_geometry.h"
#include "window_accessible.h"

#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QWindow>

namespace
{
const char* const TagProperty = "Tag";
}

int WindowTag(const QWidget* window)
{
    return window->property(TagProperty).toInt();
}

QWidget* FindProgramWindow(const QString& caption, int tag)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == caption && WindowTag(w) == tag)
            return w;
    return nullptr;
}

TPopupForm::TPopupForm(TBoardHighlight* owner)
    // A tool window with a close box only: it can be enlarged but is not
    // minimised or maximised.
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ownerHighlight(owner), keeper(new TGeometryKeeper(this))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    TWindowAccessible::Expose(this);
    setAutoFillBackground(true);
    WatchLeave(this);
}

int TPopupForm::Tag() const
{
    return WindowTag(this);
}

void TPopupForm::SetTag(int value)
{
    setProperty(TagProperty, value);
}

void TPopupForm::CreateControls(int memoHeight)
{
    const TPopupControls rects = PopupControlRects(size(), memoHeight);

    popupStatus = new QStatusBar(this);
    popupStatus->setObjectName(QStringLiteral("PopupStatus"));
    popupStatus->setSizeGripEnabled(true);
    popupStatus->setAccessibleName(QStringLiteral("Status"));
    popupStatus->setGeometry(rects.status);
    SetAnchors(popupStatus, akLeft | akRight | akBottom);

    previousButton = new QPushButton(QStringLiteral("Previous"), this);
    previousButton->setObjectName(QStringLiteral("PreviousButton"));
    previousButton->setGeometry(rects.previous);
    SetAnchors(previousButton, akLeft | akBottom);

    nextButton = new QPushButton(QStringLiteral("Next"), this);
    nextButton->setObjectName(QStringLiteral("NextButton"));
    nextButton->setGeometry(rects.next);
    SetAnchors(nextButton, akBottom);

    doneButton = new QPushButton(QStringLiteral("Done"), this);
    doneButton->setObjectName(QStringLiteral("DoneButton"));
    doneButton->setGeometry(rects.done);
    SetAnchors(doneButton, akRight | akBottom);

    statusMemo = new QPlainTextEdit(this);
    statusMemo->setObjectName(QStringLiteral("StatusMemo"));
    statusMemo->setReadOnly(true);
    statusMemo->setAccessibleName(QStringLiteral("Explanation"));
    statusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scalable Tahoma that stands for "MS Sans Serif" on scaled screens
    // spaces lines only 10 pixels apart at 11 (the bitmap font: 13), which
    // crowds the memo's lines; there a font with open line spacing reads better.
    const QFontMetrics metrics(statusMemo->font());
    if (metrics.lineSpacing() < statusMemo->font().pixelSize() + 2) {
        QFont open(QStringLiteral("DejaVu Sans"));
        open.setPixelSize(statusMemo->font().pixelSize());
        statusMemo->setFont(open);
    }
    statusMemo->setGeometry(rects.memo);
    SetAnchors(statusMemo, akLeft | akTop | akRight | akBottom);

    // The buttons act on the highlight that made the popup.
    connect(previousButton, &QPushButton::clicked, this, [this] {
        if (ownerHighlight)
            ownerHighlight->PreviousClick();
    });
    connect(nextButton, &QPushButton::clicked, this, [this] {
        if (ownerHighlight)
            ownerHighlight->NextClick();
    });
    connect(doneButton, &QPushButton::clicked, this, [this] {
        if (ownerHighlight)
            ownerHighlight->DoneClick();
    });
}

void TPopupForm::Arrange(const TPopupLayout& layout, const QMargins& frame)
{
    keeper->Hold([layout](const QMargins& f) { return PopupGeometryFor(layout, f); }, frame, true,
                 true);
}

bool TPopupForm::PointerInside() const
{
    return frameGeometry().contains(QCursor::pos());
}

void TPopupForm::closeEvent(QCloseEvent* event)
{
    if (OnClose)
        OnClose(this);
    event->accept(); // without WA_DeleteOnClose this only hides the window
}

void TPopupForm::hideEvent(QHideEvent* event)
{ // The window that made the popup takes the focus back, as owned windows
    // hand it to their owner when they go (without a window manager nothing
    // else would).
    if (focused && ownerHighlight && ownerHighlight->window()->isVisible())
        ownerHighlight->window()->activateWindow();
    QWidget::hideEvent(event);
}

void TPopupForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        // Active means holding the focus; Qt also calls a tool window active
        // while its parent window is, which is not what the looks follow.
        const bool active = QApplication::activeWindow() == this;
        if (active == focused)
            return QWidget::changeEvent(event);
        focused = active;
        if (ownerHighlight)
            ownerHighlight->SetActiveLook(active, true);
        // The panel's events follow focus moving between windows of the program.
        if (active && OnActivate)
            OnActivate(this);
        else if (!active && OnDeactivate && QApplication::activeWindow())
            OnDeactivate(this);
    }
    QWidget::changeEvent(event);
}

void TPopupForm::WatchLeave(QObject* object)
{
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType())
            WatchLeave(child);
}

void TPopupForm::childEvent(QChildEvent* event)
{
    // Controls that arrive later (the panel and its children) report leaving too.
    if (event->added() && event->child()->isWidgetType())
        WatchLeave(event->child());
    QWidget::childEvent(event);
}

bool TPopupForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Leave)
        MouseLeft();
    else if (event->type() == QEvent::ChildAdded && watched != this) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            WatchLeave(child);
    }
    return QWidget::eventFilter(watched, event);
}

void TPopupForm::MouseLeft()
{
    // Moving between the controls inside never closes the popup.
    if (!PointerInside() && autoClose && isVisible())
        close();
}
