#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

// Which edges of its parent a control keeps its distance to. Without akLeft
// and akRight a control keeps its centre at the same fraction of the parent's
// width (likewise vertically); with both it stretches.
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;
constexpr TAnchors DefaultAnchors = akLeft | akTop;

// Where an anchored control goes when its parent changes from `from` to `to`;
// `rect` is the control's place at the size `from`.
QRect AnchoredRect(const QRect& rect, const QSize& from, const QSize& to, TAnchors anchors);

// Anchors `child` to its present parent from its present geometry on. Calling
// it again (or after moving the child) takes the new geometry as reference.
void SetAnchors(QWidget* child, TAnchors anchors);
TAnchors Anchors(const QWidget* child);
