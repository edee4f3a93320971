#include "help_form.h"

#include "anchors.h"
#include "board_highlight.h" // board_image.h needs the complete type
#include "board_image.h"
#include "geometry_keeper.h"
#include "help_text.h"
#include "key_buttons.h"
#include "rtf_reader.h"
#include "window_accessible.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

QWidget* MainClientArea(QWidget* window)
{
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        if (main->centralWidget())
            return main->centralWidget();
    }
    return window;
}

THelpForm::THelpForm(QWidget* owner) : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("HelpForm"));
    TWindowAccessible::Expose(this);
    setWindowTitle(QStringLiteral("Instructions for Settings utility"));

    // Made first: first in tab order, so it holds the focus when the window opens.
    StartButton = new QPushButton(QStringLiteral("Start"), this);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    connect(StartButton, &QPushButton::clicked, this, &THelpForm::StartButtonClick);

    HelpLabel = new QLabel(QStringLiteral("How to use this program"), this);
    HelpLabel->setObjectName(QStringLiteral("HelpLabel"));
    QFont labelFont(QStringLiteral("Verdana"), 12, QFont::Bold);
    labelFont.setStyleHint(QFont::SansSerif);
    HelpLabel->setFont(labelFont);
    HelpLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    HelpRich = new QTextEdit(this);
    HelpRich->setObjectName(QStringLiteral("HelpRich"));
    HelpRich->setReadOnly(true);
    HelpRich->setAccessibleName(QStringLiteral("How to use this program"));
    HelpRich->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = HelpRich->palette();
    palette.setColor(QPalette::Base, QColor(221, 221, 221));
    HelpRich->setPalette(palette);

    // Laid out at the design size; the anchors carry the layout to any
    // larger size.
    const QSize design = HelpClientSize(QSize());
    resize(design);
    HelpLabel->setGeometry(0, 0, design.width(), HelpLabel->sizeHint().height());
    HelpRich->setGeometry(0, 24, 305, 73);
    StartButton->setGeometry((design.width() - 173) / 2, 105, 173, 25);
    SetAnchors(HelpLabel, akLeft | akTop | akRight);
    SetAnchors(HelpRich, akLeft | akTop | akRight | akBottom);
    SetAnchors(StartButton, akBottom);
    QWidget::setTabOrder(StartButton, HelpRich);
    StartButton->setFocus();

    // Start is both the default and the cancel button.
    ClickOnKeys(this, StartButton, {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape});
}

void THelpForm::SetHelpText(const QString& rtf)
{
    ReadRtf(rtf, HelpRich->document());
    // Filling the document pushed the view's cursor to the end; the reader
    // starts at the title.
    HelpRich->moveCursor(QTextCursor::Start);
}

void THelpForm::AppendHelpLines(const QStringList& lines)
{
    // The cursor at the end carries the format in force there; append()
    // of the text box would take the view's format and guess at HTML.
    QTextDocument* document = HelpRich->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // A text that ends with a paragraph mark shows an empty last line, the
    // place where typing would go: the lines go in above it, as a rich text
    // box adds lines.
    const bool endsWithMark = document->blockCount() > 1 && cursor.block().length() == 1;
    for (const QString& line : lines) {
        if (endsWithMark) {
            cursor.insertText(line);
            cursor.insertBlock();
        } else {
            cursor.insertBlock();
            cursor.insertText(line);
        }
    }
}

void THelpForm::ScaleToScreen(const QSize& screen)
{
    resize(HelpClientSize(screen));
}

void THelpForm::setVisible(bool visible)
{
    // Centred over the owner the first time only; later it reappears where
    // it was left.
    if (visible && !placed && parentWidget()) {
        placed = true;
        QRect r(QPoint(), size());
        r.moveCenter(parentWidget()->frameGeometry().center());
        const QSize client = size();
        const QPoint place = r.topLeft();
        (new TGeometryKeeper(this))
            ->Hold(
                [client, place](const QMargins& frame) {
                    return TPopupGeometry{QRect(place, client.grownBy(frame)), client};
                },
                QMargins(), true, false);
    }
    QWidget::setVisible(visible);
}

void THelpForm::StartButtonClick()
{
    hide();
    QWidget* area = MainClientArea(parentWidget());
    if (!area)
        return;
    const auto controls = area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) {
        if (qobject_cast<TBoardImage*>(control)) {
            QEvent start(static_cast<QEvent::Type>(WM_STARTGUIDE));
            QCoreApplication::sendEvent(control, &start);
            return;
        }
    }
}
