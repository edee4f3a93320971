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

// Moves a window's outer rectangle onto the screen; one larger than the screen
// ends up aligned to the right or bottom edge.
QPoint KeepOnScreen(const QPoint& topLeft, const QSize& outer, const QSize& screen);
