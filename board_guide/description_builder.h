#pragma once

#include "anchors.h"

#include <QRect>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

// Makes one component and stores it in the form member that holds it.
using TMakeControl = std::function<QWidget*(QWidget* parent)>;

// A plain control of class T stored in `member`.
template <typename T> TMakeControl Into(T*& member)
{
    return [&member](QWidget* parent) -> QWidget* {
        member = new T(parent);
        return member;
    };
}

// A plain control of class T that no member holds.
template <typename T> TMakeControl Unbound()
{
    return [](QWidget* parent) -> QWidget* { return new T(parent); };
}

// One row of a window description: the component, its name, place and text.
struct TDescriptionRow {
    TDescriptionRow(TMakeControl make, const char* name, const QRect& bounds,
                    const char* caption = nullptr, Qt::Alignment alignment = {},
                    std::optional<TAnchors> anchors = std::nullopt)
        : Make(std::move(make)), Name(name), Bounds(bounds), Caption(caption), Alignment(alignment),
          Anchors(anchors)
    {
    }

    TMakeControl Make;
    const char* Name;
    QRect Bounds;                    // left, top, width, height in the parent
    const char* Caption;             // label, button or edit text
    Qt::Alignment Alignment;         // labels only; none: the label's own
    std::optional<TAnchors> Anchors; // none: no anchoring at all
};

// Turns the rows into controls on `parent`, in row order (which is the tab
// order). Edits take any length, as the device library takes what is typed;
// a label that holds a picture takes the picture's size.
void BuildDescription(QWidget* parent, const std::vector<TDescriptionRow>& rows);
