#include "geometry_keeper.h"

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QSizeGrip>
#include <QWidget>
#include <QWindow>

namespace
{
// Corrections before the keeper gives in: the estimated frame and a stray
// geometry or two need fewer.
const int MaxCorrections = 4;

// Off unless asked for (QT_LOGGING_RULES="guide.geometry.debug=true"): when a
// window settled and why the keeper let go, for tests and for a person
// looking into a window that ended in the wrong place.
Q_LOGGING_CATEGORY(lcGeometry, "guide.geometry", QtWarningMsg)
} // namespace

TGeometryKeeper::TGeometryKeeper(QWidget* owner) : QObject(owner), window(owner)
{
    window->installEventFilter(this);
    quiet.setSingleShot(true);
    quiet.setInterval(QuietMs);
    limit.setSingleShot(true);
    limit.setInterval(SettleLimitMs);
    connect(&quiet, &QTimer::timeout, this, [this] {
        if (!window->windowHandle() || !window->windowHandle()->isExposed()) {
            // Not mapped yet: the window manager has not even framed it.
            quiet.start();
            return;
        }
        if (Check())
            Release("settled");
        else if (holding)
            quiet.start(); // corrected just now: that needs its quiet time too
    });
    connect(&limit, &QTimer::timeout, this, [this] { Release("settle time over"); });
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

void TGeometryKeeper::Release(const char* why)
{
    if (!holding)
        return;
    holding = false;
    settling = false;
    quiet.stop();
    limit.stop();
    WatchInput(false);
    qCDebug(lcGeometry, "%s: let go after %lld ms (%s), %d corrections",
            qPrintable(window->windowTitle()), static_cast<long long>(sinceShow.elapsed()), why,
            corrections);
}

void TGeometryKeeper::WatchInput(bool on)
{
    // Presses on the size grip are seen at the application: the grip is a
    // child, and its events do not pass the window.
    if (on == watchingInput)
        return;
    watchingInput = on;
    pressInside = false;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool TGeometryKeeper::PersonsState() const
{
    return window->windowState() &
           (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen);
}

bool TGeometryKeeper::eventFilter(QObject* watched, QEvent* event)
{
    if (!holding)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        auto* grip = qobject_cast<QSizeGrip*>(watched);
        if (grip && grip->window() == window)
            pressInside = true;
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            pressInside = false;
        return false;
    }
    if (watched != window)
        return false;
    switch (event->type()) {
    case QEvent::Hide:
        // Hidden before it settled (the pointer only crossed a circle): the
        // window manager's late configure may still come, so the hold goes on
        // and settling starts again at the next show.
        settling = false;
        quiet.stop();
        limit.stop();
        WatchInput(false);
        break;
    case QEvent::Show:
        settling = true;
        sinceShow.start();
        quiet.start();
        limit.start();
        WatchInput(true);
        QueueCheck();
        break;
    case QEvent::WindowStateChange:
        if (PersonsState()) {
            Release("maximised, minimised or full screen");
            break;
        }
        QueueCheck();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        qCDebug(lcGeometry, "%s: %s at %lld ms", qPrintable(window->windowTitle()),
                event->type() == QEvent::Move ? "move" : "resize",
                static_cast<long long>(sinceShow.isValid() ? sinceShow.elapsed() : -1));
        if (settling)
            quiet.start(); // the window manager is still at work
        QueueCheck();
        break;
    case QEvent::Paint:
    case QEvent::WindowActivate:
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

bool TGeometryKeeper::Check()
{
    if (!holding || !settling || !window->isVisible() || !window->windowHandle())
        return false;
    if (PersonsState()) {
        Release("maximised, minimised or full screen");
        return false;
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
        return true;
    if (pressInside) {
        Release("size grip"); // the person drags the window's size: theirs from now on
        return false;
    }
    qCDebug(lcGeometry, "%s: %dx%d%+d%+d at %lld ms, corrected", qPrintable(window->windowTitle()),
            outer.width(), outer.height(), outer.x(), outer.y(),
            static_cast<long long>(sinceShow.elapsed()));
    // Counted over the whole hold: a window manager that insists gets a few
    // corrections at most, never a fight.
    if (++corrections > MaxCorrections) {
        Release("the window manager insists");
        return false;
    }
    Apply(frame);
    return false;
}
