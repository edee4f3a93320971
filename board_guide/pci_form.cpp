/*
 * Builds a separate window that stays on top, with a read-only memo and a Close button; the card
 * lines are not written here.
 */
#include "pci_form.h"

#include "tech_form.h"
#include "window_accessible.h"

#include <QPlainTextEdit>
#include <QPushButton>

TPCIForm::TPCIForm(QWidget* owner) : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("PCIForm"));
    TWindowAccessible::Expose(this);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    PCIMemo = NewReadOnlyMemo(this);
    PCIMemo->setObjectName(QStringLiteral("PCIMemo"));
    PCIMemo->setAccessibleName(QStringLiteral("Installed cards"));
    QFont font(QStringLiteral("Tahoma"), 10, QFont::Bold);
    // Asks for another sans serif font where Tahoma is not installed.
    font.setStyleHint(QFont::SansSerif);
    PCIMemo->setFont(font);
    // Needs both controls to exist already.
    LayOutMemoWindow(this, PCIMemo, CloseButton);
}
