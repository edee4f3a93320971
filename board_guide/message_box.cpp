/*
 * Routes message box requests to an installed handler or, without one, to a real QMessageBox. The
 * handler is one object shared by the whole process.
 */
#include "message_box.h"

#include <QApplication>

namespace
{

TMessageBoxHandler& installedHandler()
{
    static TMessageBoxHandler handler;
    return handler;
}

QMessageBox::StandardButton showRealBox(const TMessageBoxRequest& r)
{
    QMessageBox box(r.Icon, r.Title, r.Text, r.Buttons, r.Parent);
    if (r.DefaultButton != QMessageBox::NoButton)
        box.setDefaultButton(r.DefaultButton);
    if (r.OnTop)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Shown before exec so that raise and activateWindow act on a visible window; exec then waits
    // for the answer.
    box.show();
    if (r.OnTop) {
        box.raise();
        box.activateWindow();
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

QMessageBox::StandardButton ShowMessageBox(const TMessageBoxRequest& request)
{
    const TMessageBoxHandler& handler = installedHandler();
    if (handler)
        return handler(request);
    return showRealBox(request);
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler)
{
    // Moved out before the new one is stored, so the caller can put it back later.
    TMessageBoxHandler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}
