#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// Lays out a memo window as the support and installed-cards windows share
// it: client area 305 x 122, the memo filling the top 305 x 89 and stretching
// with the window, the Close button 8 pixels below it, centred and kept at
// the bottom edge. Esc clicks the Close button.
void LayOutMemoWindow(QWidget* window, QPlainTextEdit* memo, QPushButton* closeButton);

// A read-only, wrapping memo with a vertical scroll bar.
QPlainTextEdit* NewReadOnlyMemo(QWidget* parent);

// The technical support window.
class TTechForm : public QWidget
{
    Q_OBJECT
public:
    explicit TTechForm(QWidget* owner);

    QPlainTextEdit* TechMemo;
    QPushButton* CloseButton;
};
