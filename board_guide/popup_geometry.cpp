/*
 * Computes the size, control positions and screen place of a popup from plain numbers, without
 * touching a window. PopupGeometryFor combines PopupSizeFor and PopupScreenPlace, and GeometryFix
 * compares its result with what a window really has. Outer sizes include the frame and client
 * sizes do not.
 */
#include "popup_geometry.h"

#include <algorithm>

namespace
{
const int MinOuterWidth = 194;
const int MinOuterHeight = 122;
const int ButtonWidth = 58;
const int ButtonHeight = 25;
const int StatusHeight = 19;
} // namespace

TPopupSize PopupSizeFor(bool hasPanel, const QSize& panel, int memoHeight, const QMargins& frame)
{
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    QSize outer;
    if (hasPanel)
        outer = QSize(panel.width(), panel.height() + memoHeight + 51) + frameExtra;
    else
        outer = QSize(MinOuterWidth, 58 + 64 + StatusHeight);
    // A 200 x 100 panel with a memo of 60 and frame margins of 4, with 24 at the top, gives a
    // client of 200 x 211 and an outer size of 208 x 239.
    outer = QSize(std::max(MinOuterWidth, outer.width()), std::max(MinOuterHeight, outer.height()));
    return {outer, outer - frameExtra};
}

TPopupControls PopupControlRects(const QSize& client, int memoHeight)
{
    const int cw = client.width();
    const int ch = client.height();
    // The buttons are 25 high, so they end at ch - 19, just where the status bar begins.
    const int buttonTop = ch - 44;
    TPopupControls c;
    // For a client 211 high and a memo of 60 the top is 101, one pixel below a panel 100 high.
    c.memo = QRect(6, ch - 50 - memoHeight, cw - 12, memoHeight);
    c.previous = QRect(6, buttonTop, ButtonWidth, ButtonHeight);
    c.next = QRect((cw - ButtonWidth) / 2, buttonTop, ButtonWidth, ButtonHeight);
    c.done = QRect(cw - 64, buttonTop, ButtonWidth, ButtonHeight);
    c.status = QRect(0, ch - StatusHeight, cw, StatusHeight);
    return c;
}

QPoint PopupPlace(const TPopupAnchor& a)
{
    // With the board at (120, 80), designed at (100, 50), and the panel at (30, 40), the popup
    // goes to (50, 70).
    if (a.parentIsBoard && a.hasPanel)
        // Where the panel was laid out, moved as far as the board has moved.
        return QPoint(a.parent.x() - (a.design.x() - a.panelPlace.x()),
                      a.parent.y() - (a.design.y() - a.panelPlace.y()));
    if (!a.hasPanel)
        return QPoint(a.parent.x(), a.parent.y() + a.parent.height() + 38);
    return a.parent.topLeft();
}

QPoint KeepOnScreen(const QPoint& topLeft, const QSize& outer, const QRect& screen)
{
    QPoint p = topLeft;
    // A popup 300 wide at x 1700 on a screen 1920 wide starting at 0 moves to 1620.
    if (p.x() < screen.left())
        p.setX(screen.left());
    else if (p.x() + outer.width() > screen.left() + screen.width())
        p.setX(screen.left() + screen.width() - outer.width());
    if (p.y() < screen.top())
        p.setY(screen.top());
    else if (p.y() + outer.height() > screen.top() + screen.height())
        p.setY(screen.top() + screen.height() - outer.height());
    return p;
}

QPoint PopupScreenPlace(const QPoint& place, const QSize& outer, const QRect& screen)
{
    // The place is relative to the screen's corner, which matters on a screen that does not start
    // at (0, 0).
    return KeepOnScreen(screen.topLeft() + place, outer, screen);
}

TPopupGeometry PopupGeometryFor(const TPopupLayout& layout, const QMargins& frame)
{
    const TPopupSize size = PopupSizeFor(layout.hasPanel, layout.panel, layout.memoHeight, frame);
    const QPoint topLeft = PopupScreenPlace(layout.place, size.outer, layout.screen);
    return {QRect(topLeft, size.outer), size.client};
}

TGeometryFix GeometryFix(const TPopupGeometry& wanted, const QRect& outer, const QSize& client,
                         bool placeSettled)
{
    const bool sizeWrong = client != wanted.client;
    // Once the place is settled a different position is accepted, and only the client size can
    // still ask for a fix.
    const bool placeWrong = !placeSettled && outer.topLeft() != wanted.outer.topLeft();
    if (sizeWrong && placeWrong)
        return TGeometryFix::SizeAndPlace;
    if (sizeWrong)
        return TGeometryFix::Size;
    if (placeWrong)
        return TGeometryFix::Place;
    return TGeometryFix::None;
}
