#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Every message box of the programs goes through here, so that tests can
// answer them instead of a person (a test must never block on a dialog).
struct TMessageBoxRequest {
    QWidget* Parent = nullptr;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
    QMessageBox::StandardButton DefaultButton = QMessageBox::NoButton;
    bool OnTop = false; // above all windows and brought to the foreground
};

using TMessageBoxHandler = std::function<QMessageBox::StandardButton(const TMessageBoxRequest&)>;

// Shows the box (or hands it to the installed handler) and returns the button chosen.
QMessageBox::StandardButton ShowMessageBox(const TMessageBoxRequest& request);

// Replaces how boxes are shown; an empty handler restores the real QMessageBox.
// Returns the handler that was installed before.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);
