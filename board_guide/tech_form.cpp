#include "tech_form.h"

#include "anchors.h"
#include "geometry_keeper.h"
#include "key_buttons.h"
#include "window_accessible.h"

#include <QPlainTextEdit>
#include <QPushButton>

void LayOutMemoWindow(QWidget* window, QPlainTextEdit* memo, QPushButton* closeButton)
{
    // Placed by the window manager; only the size is the window's own.
    const QSize client(305, 122);
    (new TGeometryKeeper(window))
        ->Hold(
            [client](const QMargins& frame) {
                return TPopupGeometry{QRect(QPoint(), client.grownBy(frame)), client};
            },
            QMargins(), false, false);
    memo->setGeometry(0, 0, 305, 89);
    closeButton->setGeometry((305 - 73) / 2, 97, 73, 25);
    SetAnchors(memo, akLeft | akTop | akRight | akBottom);
    SetAnchors(closeButton, akBottom);
    QWidget::setTabOrder(closeButton, memo);
    closeButton->setFocus();
    ClickOnKeys(window, closeButton, {Qt::Key_Escape}); // the cancel button
}

QPlainTextEdit* NewReadOnlyMemo(QWidget* parent)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}

TTechForm::TTechForm(QWidget* owner) : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("TechForm"));
    TWindowAccessible::Expose(this);
    setWindowTitle(QStringLiteral("Technical Support"));
    // The Close button comes first in tab order, so it is made first.
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    TechMemo = NewReadOnlyMemo(this);
    TechMemo->setObjectName(QStringLiteral("TechMemo"));
    TechMemo->setAccessibleName(QStringLiteral("Technical Support"));
    LayOutMemoWindow(this, TechMemo, CloseButton);
}
