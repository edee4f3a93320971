#pragma once

#include "popup_geometry.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

// Holds a window at the size and place its rules give while it settles after
// a show. A window manager frames a new window some time after it shows, and
// under load its configure and frame events reach the program in any order
// with the window's own resize and move; the keeper checks after every one of
// them and applies the rules again with the frame known by then, so that no
// event's size wins by arriving last.
//
// What the keeper cannot tell apart: a configure that the window manager
// sends on its own (a late placement under load) and one that a person asked
// for by dragging the window manager's frame look the same from inside the
// program. What it can tell: time, and the window's state. The window
// manager's own configures come in a burst right after the show; a person
// sees the window first and acts later. So the keeper holds only until no
// move or resize came for a short quiet time (and never longer than a bound),
// then lets go of size and place for good. A maximised, minimised or
// full-screen state is only ever a person's (or their desktop's) choice and is
// never undone, settling or not. A drag that starts inside the window (its
// size grip) is the person's too. A button held elsewhere in the program, or
// the window hidden before it settled, says nothing about this window's
// geometry: the hold goes on (for the next showing when hidden).
//
// A window manager that insists on its own geometry (a tiling one) is not
// fought: after a few corrections the keeper gives in.
class TGeometryKeeper : public QObject
{
public:
    // The outer rectangle (virtual desktop coordinates) and client size that
    // the rules give for a frame of these margins.
    using TRule = std::function<TPopupGeometry(const QMargins& frame)>;

    // Settled once no move or resize came for QuietMs after the show, or
    // SettleLimitMs after it at the latest. Measured under openbox with both
    // cores busy (and other builds running), the window manager's configures
    // came within 250 ms of the show, in bursts a few milliseconds apart; a
    // person's first action through the frame comes later than QuietMs.
    static constexpr int QuietMs = 500;
    static constexpr int SettleLimitMs = 3000;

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
    void WatchInput(bool on);
    void QueueCheck();
    bool Check(); // true when at the rules' geometry
    void Apply(const QMargins& frame);
    void Release(const char* why);
    bool PersonsState() const;

    QWidget* window;
    TRule rule;
    bool clientIsMinimum = false;
    QMargins estimate;
    bool holding = false;
    bool placeSettled = false;
    bool checkQueued = false;
    bool settling = false;
    bool watchingInput = false;
    bool pressInside = false; // a button went down inside the window, not yet up
    int corrections = 0;
    QTimer quiet;
    QTimer limit;
    QElapsedTimer sinceShow;
};
