#include "popup_geometry.h"

#include <algorithm>

namespace {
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
    outer = QSize(std::max(MinOuterWidth, outer.width()), std::max(MinOuterHeight, outer.height()));
    return {outer, outer - frameExtra};
}

TPopupControls PopupControlRects(const QSize& client, int memoHeight)
{
    const int cw = client.width();
    const int ch = client.height();
    const int buttonTop = ch - 44;
    TPopupControls c;
    c.memo = QRect(6, ch - 50 - memoHeight, cw - 12, memoHeight);
    c.previous = QRect(6, buttonTop, ButtonWidth, ButtonHeight);
    c.next = QRect((cw - ButtonWidth) / 2, buttonTop, ButtonWidth, ButtonHeight);
    c.done = QRect(cw - 64, buttonTop, ButtonWidth, ButtonHeight);
    c.status = QRect(0, ch - StatusHeight, cw, StatusHeight);
    return c;
}

QPoint KeepOnScreen(const QPoint& topLeft, const QSize& outer, const QSize& screen)
{
    QPoint p = topLeft;
    if (p.x() < 0)
        p.setX(0);
    else if (p.x() + outer.width() > screen.width())
        p.setX(screen.width() - outer.width());
    if (p.y() < 0)
        p.setY(0);
    else if (p.y() + outer.height() > screen.height())
        p.setY(screen.height() - outer.height());
    return p;
}
