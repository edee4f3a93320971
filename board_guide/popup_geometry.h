#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// Size of a highlight popup: from its panel (client = panel width by panel
// height + memo + 51) or fixed without one, then never below 194 by 122 outside.
struct TPopupSize {
    QSize outer;
    QSize client;
};
TPopupSize PopupSizeFor(bool hasPanel, const QSize& panel, int memoHeight, const QMargins& frame);

// Places of the popup's own controls for a client area and memo height.
struct TPopupControls {
    QRect memo;
    QRect previous;
    QRect next;
    QRect done;
    QRect status;
};
TPopupControls PopupControlRects(const QSize& client, int memoHeight);

// What decides where a highlight's popup opens. The parent's place is in its
// window's client area and is used as if it were relative to the screen.
struct TPopupAnchor {
    bool parentIsBoard = false; // the highlight sits on a board image
    bool hasPanel = false;
    QRect parent;      // the parent's geometry
    QPoint design;     // the board image's designed place (DesignLeft, DesignTop)
    QPoint panelPlace; // the panel's place on the main window before it moved in
};
// The outer top-left relative to the screen's origin, before it is kept on the screen.
QPoint PopupPlace(const TPopupAnchor& anchor);

// Moves a window's outer rectangle onto the screen's area; one larger than the
// screen ends up aligned to the right or bottom edge.
QPoint KeepOnScreen(const QPoint& topLeft, const QSize& outer, const QRect& screen);

// The popup's outer top-left in virtual desktop coordinates: its place offset
// by the origin of the screen that holds the main window, kept on that screen.
QPoint PopupScreenPlace(const QPoint& place, const QSize& outer, const QRect& screen);

// Everything the popup's size and place follow, kept by the popup so that it
// can apply the rules again once its real frame is known.
struct TPopupLayout {
    bool hasPanel = false;
    QSize panel;
    int memoHeight = 58;
    QPoint place; // from PopupPlace
    QRect screen; // the screen that holds the main window
};
// The outer rectangle (virtual desktop coordinates) and the client size for a
// frame of these margins: the minimum-size and keep-on-screen rules hold for
// the outer size.
struct TPopupGeometry {
    QRect outer;
    QSize client;
};
TPopupGeometry PopupGeometryFor(const TPopupLayout& layout, const QMargins& frame);

// What a window does about its geometry while it still holds the one its rules
// give: nothing, take back a size that none of the rules gives, or also take
// back its place. The place is held only until it has been seen where the rules
// put it with the real frame; after that a move is the person's (or the window
// manager's) and stays.
enum class TGeometryFix { None, Size, Place, SizeAndPlace };
TGeometryFix GeometryFix(const TPopupGeometry& wanted, const QRect& outer, const QSize& client,
                         bool placeSettled);
