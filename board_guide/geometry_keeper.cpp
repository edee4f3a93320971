#include "geometry_keeper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace
{
// Corrections before the keeper gives in: the estimated frame and a stray
// geometry or two need fewer.
const int MaxCorrections = 4;
} // namespace

TGeometryKeeper::TGeometryKeeper(QWidget* owner) : QObject(owner), window(owner)
{
    window->installEventFilter(this);
}

void TGeometryKeeper::Hold(TRule value, const QMargins& frame, bool holdPlace, bool minimum)
{
    rule = std::move(value);
    clientIsMinimum = minimum;
    estimate = frame;
    holding = true;
    placeSettled = !holdPlace;
    corrections = 0;
    Apply(frame);
}

void TGeometryKeeper::Apply(const QMargins& frame)
{
    const TPopupGeometry g = rule(frame);
    if (clientIsMinimum)
        window->setMinimumSize(g.client);
    window->resize(g.client);
    if (!placeSettled)
        window->move(g.outer.topLeft()); // a window's place is that of its frame
}

bool TGeometryKeeper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window || !holding)
        return false;
    switch (event->type()) {
    case QEvent::Hide:
        if (shown)
            holding = false; // shown again, it keeps its place and size
        break;
    case QEvent::Show:
        shown = true;
        QueueCheck();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
    case QEvent::WindowActivate:
    case QEvent::WindowStateChange:
        QueueCheck();
        break;
    default:
        break;
    }
    return false;
}

void TGeometryKeeper::QueueCheck()
{
    // Checked once the event is done: resizing from inside a paint is not safe,
    // and a burst of events needs one check.
    if (checkQueued)
        return;
    checkQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            checkQueued = false;
            Check();
        },
        Qt::QueuedConnection);
}

void TGeometryKeeper::Check()
{
    if (!holding || !shown || !window->isVisible() || !window->windowHandle())
        return;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        holding = false; // a person drags the window's size grip: theirs from now on
        return;
    }
    // Until the window manager's frame is known it reads as none.
    const QMargins real = window->windowHandle()->frameMargins();
    const QMargins frame = real.isNull() ? estimate : real;
    const TPopupGeometry wanted = rule(frame);
    const QRect outer = window->frameGeometry();
    const QSize client = window->size();
    if (!real.isNull() && outer.topLeft() == wanted.outer.topLeft() && client == wanted.client)
        placeSettled = true;
    if (GeometryFix(wanted, outer, client, placeSettled) == TGeometryFix::None)
        return;
    // Counted over the whole first showing: a person resizing through the
    // window manager's frame gets a few corrections at most, never a fight.
    if (++corrections > MaxCorrections) {
        holding = false;
        return;
    }
    Apply(frame);
}
