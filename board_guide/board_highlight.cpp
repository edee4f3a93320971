/*
 * Paints a tinted circle over a board picture and runs the popup and menu item that go with it.
 * The first paint reads back what lies beneath, makes three tinted images and adds the menu item.
 * Pointer entry opens the popup, a click or menu choice pins it, and closing returns through
 * PopupClosed, which clears the hover. Highlights with the same parent, title and type act as one
 * group: steps are passed on to a snapshot of guarded pointers, and a member makes a popup only if
 * no window with its caption and tag is found.
 */
#include "board_highlight.h"

#include "anchors.h"
#include "board_highlight_accessible.h"
#include "board_image.h"
#include "component_names.h"
#include "highlight_names.h"
#include "popup_form.h"
#include "popup_geometry.h"
#include "radio_panel.h"
#include "tint_circle.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QWindow>

#include <typeinfo>

namespace
{

// Property on a menu action that holds the highlight that made it; RunItemAction reads it to reach
// that highlight directly.
const char* const ItemHighlightProperty = "guideHighlight";

// The class itself, not one derived from it.
bool isExactlyBoardImage(const QObject* o)
{
    return o && typeid(*o) == typeid(TBoardImage);
}

bool isExactlyHighlight(const QObject* o)
{
    return o && typeid(*o) == typeid(TBoardHighlight);
}

QList<QWidget*> childWidgets(const QWidget* parent)
{
    return parent ? parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                  : QList<QWidget*>();
}

struct TypeLook {
    QColor ring;
    float plain, medium, bright;
};

TypeLook lookOf(THighlightType type)
{
    switch (type) {
    case htOptions:
        return {QColor(0, 0, 255), 0.25f, 0.5f, 1.0f};
    case htCalibration:
        return {QColor(255, 0, 0), 0.5f, 0.75f, 1.0f};
    case htSettings:
    default:
        return {QColor(255, 255, 0), 0.5f, 0.75f, 1.0f};
    }
}

// Compares the texts exactly, mnemonic marks included. The index counts all actions of the menu,
// not only those made by highlights, and stays untouched when nothing matches.
QMenu* typeMenuHolding(QMenuBar* bar, const QString& caption, const QString& title, int* index)
{
    for (QAction* top : bar->actions()) {
        if (top->text() != caption || !top->menu())
            continue;
        const QList<QAction*> items = top->menu()->actions();
        for (int i = 0; i < items.size(); ++i)
            if (items[i]->text() == title) {
                if (index)
                    *index = i;
                return top->menu();
            }
    }
    return nullptr;
}

// The highlight that last took the accessible focus: one at a time, though
// several may stay lit with their popups pinned.
QPointer<TBoardHighlight> spokenHighlight;

// The event names the state that changed, not its new value. Listeners ask the interface for that,
// so AccessibleFocus must already return false for this highlight when this is called.
void tellFocusLost(TBoardHighlight* highlight)
{
    QAccessible::State changed;
    changed.focused = true;
    QAccessibleStateChangeEvent event(highlight, changed);
    QAccessible::updateAccessibility(&event);
}

// Assistive technology follows the highlight: it gets the accessible focus
// when it lights up and loses it when it goes plain again.
void tellFocus(TBoardHighlight* highlight, bool focused)
{
    if (focused) {
        const QPointer<TBoardHighlight> previous = spokenHighlight;
        // Set before the previous highlight is told, so that its AccessibleFocus is already false.
        // It is also set while no assistive technology is active, so the record is right if one
        // starts later.
        spokenHighlight = highlight;
        if (!QAccessible::isActive())
            return;
        if (previous && previous != highlight)
            tellFocusLost(previous);
        QAccessibleEvent event(highlight, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
        return;
    }
    // PopupClosed clears the whole group, but only the highlight that took the accessible focus
    // has one to give up.
    if (spokenHighlight != highlight)
        return;
    spokenHighlight = nullptr;
    if (QAccessible::isActive())
        tellFocusLost(highlight);
}

} // namespace

TBoardHighlight::TBoardHighlight(QWidget* parent) : QWidget(parent)
{
    // Before any interface for a circle is asked for; a second call changes nothing.
    QAccessible::installFactory(&TBoardHighlightAccessible::Create);
    resize(65, 65);
    plainImage = brightImage = mediumImage = QImage(0, 0, QImage::Format_RGB32);
    // Construction goes through the setter so that colour and factors match the type.
    highlightType = htOptions;
    // The value assigned above differs from this one on purpose: with equal values the setter
    // would return early and leave the colour unset and the factors at 0.
    SetHighlightType(htSettings);
}

TBoardHighlight::~TBoardHighlight() = default;

// Only the colour and factors change here. Images already made keep their old tint until
// MakeImages runs again, and an existing menu item stays in the menu of the former type.
void TBoardHighlight::SetHighlightType(THighlightType value)
{
    if (highlightType == value)
        return;
    highlightType = value;
    const TypeLook look = lookOf(value);
    ringColor = look.ring;
    plainFactor = look.plain;
    mediumFactor = look.medium;
    brightFactor = look.bright;
    update();
}

// Set the title before the first paint. The menu item keeps the title it was made with, while
// FindMenuItem searches for the current one; the title also decides which group the highlight
// belongs to.
void TBoardHighlight::SetTitle(const QString& value)
{
    if (title == value)
        return;
    title = value;
    popupCaption = PopupCaptionOf(value);
    menuName = MenuNameOf(value);
}

void TBoardHighlight::SetRadioPanel(TRadioPanel* value)
{
    if (value == radioPanel)
        return;
    if (!value) {
        radioPanel = nullptr;
        return;
    }
    // One panel serves one group at most: a highlight of another group keeps it.
    for (QWidget* w : childWidgets(parentWidget())) {
        auto* other = qobject_cast<TBoardHighlight*>(w);
        if (!other || other == this || other->RadioPanel() != value)
            continue;
        // A refused call leaves the present panel as it was. The comparison uses the current title
        // and type, so both have to be set before the panel is shared within a group.
        if (other->Title() != title || other->HighlightType() != highlightType)
            return;
    }
    radioPanel = value;
}

bool TBoardHighlight::SameGroup(const TBoardHighlight* other) const
{
    if (other == this)
        return true;
    // Both the parent and the two highlights must be of the exact classes, so a derived highlight
    // forms no group with others.
    return other && other->parentWidget() == parentWidget() &&
           isExactlyBoardImage(parentWidget()) && isExactlyHighlight(this) &&
           isExactlyHighlight(other) && other->title == title &&
           other->highlightType == highlightType;
}

// The list includes this highlight itself, but is empty when the parent is not exactly a
// TBoardImage. Callers therefore handle their own popup and hover separately from the loop over
// the members.
QList<TBoardHighlight*> TBoardHighlight::GroupMembers() const
{
    QList<TBoardHighlight*> members;
    if (!isExactlyBoardImage(parentWidget()))
        return members;
    for (QWidget* w : childWidgets(parentWidget())) {
        auto* h = qobject_cast<TBoardHighlight*>(w);
        if (h && SameGroup(h))
            members.append(h);
    }
    return members;
}

QList<QPointer<TBoardHighlight>> TBoardHighlight::GroupSnapshot() const
{
    QList<QPointer<TBoardHighlight>> members;
    for (TBoardHighlight* h : GroupMembers())
        members.append(h);
    return members;
}

const QImage& TBoardHighlight::ChosenImage() const
{
    // Hover and an active popup each count one step: both give the bright image, either one the
    // medium image, neither the plain one.
    if (hovered && popupActive)
        return brightImage;
    if (hovered || popupActive)
        return mediumImage;
    return plainImage;
}

// ---- looks ------------------------------------------------------------------

QImage TBoardHighlight::GrabBackground() const
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QWidget* parent = parentWidget();
    if (!parent || image.isNull())
        return image;
    // The parent's own painting, without its children...
    parent->render(&image, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    // ...then whatever the earlier siblings painted over it.
    for (QWidget* sibling : childWidgets(parent)) {
        // Children are listed from bottom to top, so the siblings from here on lie above this one
        // and are not part of its background.
        if (sibling == this)
            break;
        if (!sibling->isVisible() || !sibling->geometry().intersects(geometry()))
            continue;
        auto* h = qobject_cast<TBoardHighlight*>(sibling);
        if (h && h->ImagesMade()) {
            QPainter p(&image);
            // The offset is relative to this widget: a sibling at (40, 10) under a circle at (60,
            // 30) is drawn at (-20, -20), and what falls outside the image is cut off.
            p.drawImage(sibling->pos() - pos(), h->ChosenImage());
        } else {
            // Rendering runs the sibling's paintEvent, so an earlier highlight that has no images
            // yet makes them, and its menu item, at this point.
            sibling->render(&image, sibling->pos() - pos(), QRegion(), {});
        }
    }
    return image;
}

// The background is grabbed once and copied for each look. Later changes beneath the circle do not
// show until this runs again, because paintEvent calls it only while imagesMade is false.
void TBoardHighlight::MakeImages()
{
    const QImage background = GrabBackground();
    plainImage = background;
    TintCircle(plainImage, ringColor, plainFactor, false);
    brightImage = background;
    TintCircle(brightImage, ringColor, brightFactor, true);
    mediumImage = background;
    TintCircle(mediumImage, ringColor, mediumFactor, false);
}

void TBoardHighlight::paintEvent(QPaintEvent*)
{
    if (!imagesMade) {
        MakeImages();
        // Only a parent that is exactly a TBoardImage supplies a menu bar. Without one,
        // AddMenuItem, FindMenuItem and WalkToNeighbour return at once.
        if (auto* board = isExactlyBoardImage(parentWidget())
                              ? static_cast<TBoardImage*>(parentWidget())
                              : nullptr) {
            menuBar = board->Menu();
            AddMenuItem();
        } else {
            menuBar = nullptr;
        }
        imagesMade = true;
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, ChosenImage());
}

// ---- pointer and click ------------------------------------------------------

void TBoardHighlight::PointerEntered(bool forwarded)
{
    // This check also ends the forwarding: the snapshot contains this highlight too, and by then
    // it is already hovered.
    if (hovered)
        return;
    hovered = true;
    update();
    // The one the pointer or the menu reached speaks, before the popup takes the focus.
    if (!forwarded)
        tellFocus(this, true);
    if (createPopup)
        ShowPopup();
    if (forwarded)
        return;
    const QList<QPointer<TBoardHighlight>> members = GroupSnapshot();
    for (const QPointer<TBoardHighlight>& m : members)
        if (m)
            m->PointerEntered(true);
}

// Does not clear the hover itself. That happens in PopupClosed, so the circle stays lit while its
// popup is open, and a pinned popup is left alone. The notice is passed on because another member
// may be the one that holds the popup.
void TBoardHighlight::PointerLeft(bool forwarded)
{
    if (!hovered)
        return;
    if (popup && !pinned)
        PopupDecision();
    if (forwarded)
        return;
    const QList<QPointer<TBoardHighlight>> members = GroupSnapshot();
    for (const QPointer<TBoardHighlight>& m : members)
        if (m)
            m->PointerLeft(true);
}

void TBoardHighlight::Click()
{
    emit Clicked();
    // A popup closed from the keyboard while the pointer stayed here: open it
    // again first, so the click pins a visible popup.
    if (!hovered)
        PointerEntered(false);
    PinGroup();
}

void TBoardHighlight::SetActiveLook(bool active, bool propagate)
{
    const QList<QPointer<TBoardHighlight>> members = GroupSnapshot();
    popupActive = active;
    raise();
    update();
    if (!propagate)
        return;
    for (const QPointer<TBoardHighlight>& m : members)
        if (m && m != this)
            m->SetActiveLook(active, false);
}

// The flag is cleared before tellFocus, so that AccessibleFocus already returns false when the
// loss is announced. A highlight that was not lit announces nothing.
void TBoardHighlight::ClearHover()
{
    const bool was = hovered;
    hovered = false;
    update();
    if (was)
        tellFocus(this, false);
}

void TBoardHighlight::enterEvent(QEnterEvent* event)
{
    PointerEntered(false);
    QWidget::enterEvent(event);
}

void TBoardHighlight::leaveEvent(QEvent* event)
{
    PointerLeft(false);
    QWidget::leaveEvent(event);
}

void TBoardHighlight::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        leftPressed = true;
    QWidget::mousePressEvent(event);
}

void TBoardHighlight::mouseReleaseEvent(QMouseEvent* event)
{
    // Press and release of the left button inside the control make a click.
    const bool click = event->button() == Qt::LeftButton && leftPressed &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        leftPressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        Click();
}

bool TBoardHighlight::AccessibleFocus() const
{
    return hovered && spokenHighlight == this;
}

TRadioPanel* TBoardHighlight::RadioPanel() const
{
    return radioPanel;
}

TPopupForm* TBoardHighlight::Popup() const
{
    return popup;
}

// ---- popup ------------------------------------------------------------------

void TBoardHighlight::ShowPopup()
{
    if (popup) {
        // A popup that was closed but still exists comes back unpinned, just as a new one starts.
        if (popup->isHidden())
            pinned = false;
        popup->show();
        popup->raise();
        popup->activateWindow();
        return;
    }
    // Another member of the group (or any window with this caption and tag)
    // already stands for the popup.
    if (FindProgramWindow(popupCaption, highlightType))
        return;

    auto* form = new TPopupForm(this);
    popup = form;
    pinned = false;

    TRadioPanel* panel = radioPanel;
    const int memoHeight = panel ? panel->MemoHeight() : 58;
    QPoint panelPos(0, 0);
    if (panel) {
        form->OnActivate = panel->OnActivate;
        form->OnDeactivate = panel->OnDeactivate;
        // Read before the panel moves into the form below, since the popup's place is worked out
        // from where the panel stood until then.
        panelPos = panel->pos();
    }

    TPopupLayout layout;
    layout.hasPanel = panel != nullptr;
    layout.panel = panel ? panel->size() : QSize();
    layout.memoHeight = memoHeight;
    if (QWidget* parent = parentWidget()) {
        TPopupAnchor anchor;
        anchor.parentIsBoard = isExactlyBoardImage(parent);
        anchor.hasPanel = panel != nullptr;
        anchor.parent = parent->geometry();
        if (anchor.parentIsBoard) {
            const auto* board = static_cast<const TBoardImage*>(parent);
            anchor.design = QPoint(board->DesignLeft(), board->DesignTop());
        }
        anchor.panelPlace = panelPos;
        layout.place = PopupPlace(anchor);
    }
    // The board's place is taken relative to the screen that holds the main
    // window, and the popup stays on that screen.
    QWidget* mainWindow = window();
    const QScreen* screen = mainWindow->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    layout.screen = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    // Tool windows get a frame like the main window's; the popup corrects
    // itself after its first show if its own turns out different.
    QMargins frame;
    // A main window that is not yet visible has no frame to measure, so the margins stay at zero.
    if (mainWindow->isVisible() && mainWindow->windowHandle())
        frame = mainWindow->windowHandle()->frameMargins();
    form->Arrange(layout, frame);

    if (panel) {
        panel->setParent(form);
        panel->move(0, 0);
        // Changing the parent hides a widget, so the panel has to be shown again.
        panel->setVisible(true);
        // Has to follow setParent and move, because SetAnchors records the present parent, its
        // size and the panel's geometry as the reference for later resizes.
        SetAnchors(panel, panel->FinalAnchors());
        panel->SetInPopup(true);
    }
    // Caption and tag are the two values by which FindProgramWindow finds this popup when another
    // member of the group wants to open one.
    form->setWindowTitle(popupCaption);
    form->SetTag(highlightType);

    QPointer<TBoardHighlight> self(this);
    // The callback holds a guarded pointer, so a close that arrives after the highlight is gone
    // does nothing.
    form->OnClose = [self](QObject* sender) {
        if (self)
            self->PopupClosed(sender);
    };

    form->CreateControls(memoHeight);
    if (panel) {
        form->StatusMemo()->setPlainText(panel->Lines().join(QLatin1Char('\n')));
        panel->SetMemo(form->StatusMemo());
    }

    form->show();
    form->raise();
    form->activateWindow();
    if (panel)
        panel->setFocus();
    else
        form->DoneButton()->setFocus();
}

// Called when the pointer leaves the circle of an unpinned popup. If it went into the popup, the
// popup stays and is pinned; otherwise it closes. PopupClosed switches the auto-close setting off
// again.
void TBoardHighlight::PopupDecision()
{
    if (!popup)
        return;
    if (popup->PointerInside()) {
        popup->SetAutoClose(true);
        PinGroup();
    } else {
        popup->close();
    }
}

void TBoardHighlight::PinGroup()
{
    // The own popup is pinned here because the snapshot below is empty when the parent is not a
    // board image.
    if (popup) {
        pinned = true;
        CheckMenuItem(true);
    }
    const QList<QPointer<TBoardHighlight>> members = GroupSnapshot();
    for (const QPointer<TBoardHighlight>& m : members)
        if (m)
            m->PinPopup();
}

void TBoardHighlight::PinPopup()
{
    if (!popup)
        return;
    pinned = true;
    CheckMenuItem(true);
    popup->raise();
    popup->activateWindow();
}

// Runs as the popup's OnClose callback and undoes what opening and pinning did: the menu mark, the
// auto-close setting and the hover of the whole group. The pinned flag is not touched here;
// ShowPopup resets it at the next opening.
void TBoardHighlight::PopupClosed(QObject*)
{
    CheckMenuItem(false);
    if (popup)
        popup->SetAutoClose(false);
    ClearHover();
    const QList<QPointer<TBoardHighlight>> members = GroupSnapshot();
    for (const QPointer<TBoardHighlight>& m : members)
        if (m)
            m->ClearHover();
}

void TBoardHighlight::DoneClick()
{
    if (popup)
        popup->close();
}

// ---- menus ------------------------------------------------------------------

QString TBoardHighlight::TypeMenuCaption() const
{
    switch (highlightType) {
    case htOptions:
        return QStringLiteral("&Options");
    case htCalibration:
        return QStringLiteral("&Calibration");
    case htSettings:
    default:
        return QStringLiteral("&Settings");
    }
}

void TBoardHighlight::AddMenuItem()
{
    if (!menuBar)
        return;
    const QString caption = TypeMenuCaption();
    const QList<QAction*> tops = menuBar->actions();
    QObject* owner = menuBar->parent();

    QMenu* typeMenu = nullptr;
    for (QAction* top : tops)
        if (top->text() == caption && top->menu()) {
            typeMenu = top->menu();
            break;
        }
    if (typeMenu) {
        // One item serves the whole group: the member painted first adds it, and the others find
        // their title already listed.
        for (QAction* item : typeMenu->actions())
            if (item->text() == title)
                return;
    } else {
        // Indexed by the value of THighlightType, so the order must follow the enum: 0 Options, 1
        // Settings, 2 Calibration.
        static const char* const typeNames[] = {"Options", "Settings", "Calibration"};
        typeMenu = new QMenu(caption, qobject_cast<QWidget*>(owner) ? qobject_cast<QWidget*>(owner)
                                                                    : menuBar.data());
        typeMenu->setObjectName(
            UniqueComponentName(owner, QString::fromLatin1(typeNames[highlightType])));
        QStringList captions;
        for (QAction* top : tops)
            captions.append(top->text());
        const int index = TypeMenuInsertIndex(captions, highlightType);
        if (index < tops.size())
            menuBar->insertMenu(tops[index], typeMenu);
        else
            menuBar->addMenu(typeMenu);
    }
    // Checked only after the menu was made, so an untitled highlight still brings up the menu of
    // its type but adds no item to it.
    if (title.isEmpty())
        return;

    // A title without letters gives no identifier; such an item is named "MenuItem<n>".
    const QString base = menuName.isEmpty() ? QStringLiteral("MenuItem") : menuName;
    auto* item = new QAction(title, owner);
    item->setObjectName(UniqueComponentName(owner, base));
    item->setProperty(ItemHighlightProperty, QVariant::fromValue<QObject*>(this));
    QPointer<TBoardHighlight> self(this);
    connect(item, &QAction::triggered, item, [self, item](bool nowChecked) {
        // Choosing the item must not flip the mark: only pinning and closing change it.
        if (item->isCheckable()) {
            const QSignalBlocker block(item);
            // Qt flips a checkable action before it emits triggered. A checked item arrives with
            // nowChecked false and is set back to true, so MenuItemClick still sees it checked and
            // closes the popup.
            item->setChecked(!nowChecked);
        }
        if (self)
            self->MenuItemClick(item);
    });
    typeMenu->addAction(item);
}

// Looks the item up by its texts instead of keeping a pointer, so each member of a group finds the
// same item although only one of them made it.
QAction* TBoardHighlight::FindMenuItem() const
{
    if (!menuBar)
        return nullptr;
    int index = -1;
    QMenu* menu = typeMenuHolding(menuBar, TypeMenuCaption(), title, &index);
    return menu ? menu->actions().at(index) : nullptr;
}

void TBoardHighlight::CheckMenuItem(bool checked)
{
    QAction* item = FindMenuItem();
    if (!item)
        return;
    // Only a checked item is checkable, so unchecked items show no empty box.
    const QSignalBlocker block(item);
    if (checked)
        item->setCheckable(true);
    item->setChecked(checked);
    if (!checked)
        item->setCheckable(false);
}

// Works as a switch: a checked item closes the popup, an unchecked one opens and pins it. If
// another member holds the popup, the call is handed to that member, which takes the closing
// branch itself.
void TBoardHighlight::MenuItemClick(QObject* sender)
{
    auto* item = qobject_cast<QAction*>(sender);
    if (item && item->isChecked()) {
        if (popup) {
            popup->close();
        } else {
            const QList<QPointer<TBoardHighlight>> members = GroupSnapshot();
            for (const QPointer<TBoardHighlight>& m : members)
                if (m && m->Popup())
                    m->MenuItemClick(sender);
        }
        return;
    }
    PointerEntered(false);
    // Pinning must come before PointerLeft. An unpinned popup would go to PopupDecision there and
    // close again unless the pointer happened to be inside it.
    PinGroup();
    PointerLeft(false);
}

void TBoardHighlight::RunItemAction(QAction* item)
{
    if (auto* target =
            qobject_cast<TBoardHighlight*>(item->property(ItemHighlightProperty).value<QObject*>()))
        target->MenuItemClick(this);
    else
        item->trigger();
}

void TBoardHighlight::WalkToNeighbour(int step)
{
    if (!menuBar)
        return;
    int j = -1;
    QMenu* menu = typeMenuHolding(menuBar, TypeMenuCaption(), title, &j);
    if (!menu)
        return;
    const QList<QAction*> items = menu->actions();
    const int k = static_cast<int>(items.size());
    // Adding k keeps the sum from going negative and the remainder wraps it: with 3 items, step -1
    // from index 0 gives 2, and step +1 from index 2 gives 0. k is at least 1, as this highlight's
    // own item was found.
    const int target = (j + step + k) % k;
    // Picked before the popup closes and held by a guarded pointer, since closing runs callbacks
    // and the item may be gone afterwards.
    QPointer<QAction> targetItem = items[target];
    if (popup)
        popup->close();
    if (targetItem)
        RunItemAction(targetItem);
}

void TBoardHighlight::PreviousClick()
{
    WalkToNeighbour(-1);
}

void TBoardHighlight::NextClick()
{
    WalkToNeighbour(+1);
}
