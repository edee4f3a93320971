#include "radio_panel.h"

#include <QPlainTextEdit>

TRadioPanel::TRadioPanel(QWidget* parent) : QWidget(parent)
{
    resize(194, 100);
    // A panel paints its button-face background; no bevel, no caption.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setVisible(false);
}

void TRadioPanel::SetFinalAnchors(TAnchors value)
{
    finalAnchors = value;
    if (inPopup)
        SetAnchors(this, value);
}
