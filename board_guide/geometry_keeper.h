#pragma once

#include "popup_geometry.h"

#include <QMargins>
#include <QObject>

#include <functional>

class QWidget;

// Holds a window at the size and place its rules give, from before its first
// show until the geometry has settled. A window manager frames a new window
// some time after it shows, and under load its configure and frame events
// reach the program in any order with the window's own resize and move; the
// keeper checks after every one of them and applies the rules again with the
// frame known by then, so that no event's size wins by arriving last.
//
// It lets go when the window is hidden (shown again, it keeps its place and
// size), when a person drags inside the program (the size grip), and after
// a few corrections during one showing, so that a window manager that insists
// on its own geometry (a tiling one) is never fought.
class TGeometryKeeper : public QObject
{
public:
    // The outer rectangle (virtual desktop coordinates) and client size that
    // the rules give for a frame of these margins.
    using TRule = std::function<TPopupGeometry(const QMargins& frame)>;

    explicit TGeometryKeeper(QWidget* window);

    // Applies the rules now with `estimate` as the frame (the real one is not
    // known before the window manager has framed the window) and holds them.
    // With `holdPlace` false only the size is held and the place is free; with
    // `clientIsMinimum` the client size is also the window's minimum size.
    void Hold(TRule rule, const QMargins& estimate, bool holdPlace, bool clientIsMinimum);

    bool Holding() const { return holding; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void QueueCheck();
    void Check();
    void Apply(const QMargins& frame);

    QWidget* window;
    TRule rule;
    bool clientIsMinimum = false;
    QMargins estimate;
    bool holding = false;
    bool placeSettled = false;
    bool checkQueued = false;
    bool shown = false;
    int corrections = 0;
};
