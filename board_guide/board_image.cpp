/*
 * Paints a picture in a widget, sizes the widget to it and keeps it centred in its parent. The
 * stretch, centre, transparency and scale setters and the picture's Changed signal lead to
 * HandlePictureChange, which adapts size and opacity and asks for a repaint; paintEvent then
 * queues any centring move and draws. While drawingPicture is set, a change does not ask for
 * another paint. A private event starts the guide at the first highlight.
 */
#include "board_image.h"

#include "board_highlight.h"
#include "picture.h"

#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>

// For a parent of 800 and a control of 105 this gives 695 / 2 = 347; for a parent of 100 it gives
// -5 / 2 = -2, not -3.
int CenteredOffset(int parentExtent, int ownExtent)
{
    return (parentExtent - ownExtent) / 2; // C++ division truncates toward zero
}

QRect PictureRectFor(const QSize& control, const QSize& picture, bool stretch, bool center)
{
    if (stretch)
        return QRect(QPoint(0, 0), control);
    // A picture larger than the control gets a negative offset, so its middle shows: 205 in 105
    // starts at -50.
    if (center)
        return QRect(QPoint((control.width() - picture.width()) / 2,
                            (control.height() - picture.height()) / 2),
                     picture);
    return QRect(QPoint(0, 0), picture);
}

TBoardImage::TBoardImage(QWidget* parent) : QWidget(parent), picture(new TPicture(this))
{
    resize(105, 105);
    // The panel's own button-face background shows where the picture does not cover.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    connect(picture, &TPicture::Changed, this, &TBoardImage::HandlePictureChange);
}

TBoardImage::~TBoardImage() = default;

void TBoardImage::SetPicture(const TPicture& value)
{
    picture->Assign(value);
}

void TBoardImage::SetStretch(bool value)
{
    if (stretch == value)
        return;
    stretch = value;
    HandlePictureChange();
}

void TBoardImage::SetCenter(bool value)
{
    if (center == value)
        return;
    center = value;
    HandlePictureChange();
}

void TBoardImage::SetTransparent(bool value)
{
    if (transparent == value)
        return;
    transparent = value;
    HandlePictureChange();
}

void TBoardImage::SetScale(bool value)
{
    if (scale == value)
        return;
    scale = value;
    HandlePictureChange();
}

void TBoardImage::SetAutoSize(bool value)
{
    if (autoSize == value)
        return;
    autoSize = value;
    // Switching off keeps the current size; an empty picture gives no size to take.
    if (autoSize && picture->Width() > 0 && picture->Height() > 0)
        resize(CanAutoSize(size()));
}

QRect TBoardImage::PictureRect() const
{
    return PictureRectFor(size(), QSize(picture->Width(), picture->Height()), stretch, center);
}

QSize TBoardImage::CanAutoSize(const QSize& proposed) const
{
    // Without an Align setting the control takes the picture's size both ways.
    return QSize(picture->Width(), picture->Height()).isEmpty()
               ? proposed
               : QSize(picture->Width(), picture->Height());
}

void TBoardImage::HandlePictureChange()
{
    if (autoSize && picture->Width() > 0 && picture->Height() > 0)
        setGeometry(x(), y(), picture->Width(), picture->Height());
    if (!picture->Empty()) {
        picture->SetTransparent(transparent);
        // Opaque promises Qt that painting covers every pixel, so the picture must be stretched or
        // reach the control's size both ways. A 200 x 100 picture in a 105 x 105 control leaves a
        // strip 5 high that needs the background.
        const bool opaque =
            !picture->GraphicIsTransparent() &&
            (stretch || (picture->Width() >= width() && picture->Height() >= height()));
        // An opaque control is repainted without erasing its background first.
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    } else {
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    if (!drawingPicture)
        update();
}

QSize TBoardImage::ParentOuterSize() const
{
    QWidget* p = parentWidget();
    if (!p)
        return size();
    if (p->isWindow())
        return p->frameGeometry().size();
    // The main window's central widget stands for the window itself: centring
    // goes by the whole window with frame, caption and menu bar.
    if (auto* mainWindow = qobject_cast<QMainWindow*>(p->parentWidget()))
        if (mainWindow->centralWidget() == p)
            return mainWindow->frameGeometry().size();
    return p->size();
}

QPoint TBoardImage::CentredPosition() const
{
    const QSize outer = ParentOuterSize();
    return QPoint(CenteredOffset(outer.width(), width()), CenteredOffset(outer.height(), height()));
}

void TBoardImage::DrawPicture(QPainter& painter)
{
    const bool wasDrawing = drawingPicture;
    drawingPicture = true;
    // Puts the earlier value back on every exit, including the early return for an empty picture,
    // so a nested call does not clear the flag for the outer one.
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{drawingPicture, wasDrawing};
    if (picture->Empty())
        return;
    QImage image = picture->Graphic();
    if (picture->GraphicIsTransparent()) {
        // The bottom-left pixel sets the key colour; each pixel of that colour becomes
        // transparent, wherever it lies in the picture.
        const QRgb key = image.pixel(0, image.height() - 1);
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QImage mask = image.createMaskFromColor(key, Qt::MaskOutColor);
        image.setAlphaChannel(mask.convertToFormat(QImage::Format_Grayscale8));
    }
    painter.drawImage(PictureRect(), image);
}

void TBoardImage::paintEvent(QPaintEvent*)
{
    // Kept at the first paint only, before the centring below moves the board.
    if (!designPositionKept) {
        designLeft = x();
        designTop = y();
        designPositionKept = true;
    }
    // No move is queued once the board is in place, so painting and moving do not chase each
    // other.
    if (centerOnForm && parentWidget() && CentredPosition() != pos()) {
        // Moving while the paint pass is under way would leave the old place
        // painted; the move follows as soon as this paint is done.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (centerOnForm && parentWidget())
                    move(CentredPosition());
            },
            Qt::QueuedConnection);
    }
    QPainter painter(this);
    DrawPicture(painter);
}

void TBoardImage::StartGuide()
{
    TBoardHighlight* h = first;
    if (!h)
        return;
    h->PointerEntered(false);
    h->Click();
    h->PointerLeft(false);
}

bool TBoardImage::event(QEvent* e)
{
    // Handled at once when sent with sendEvent, as the help window's Start button does.
    if (e->type() == static_cast<QEvent::Type>(WM_STARTGUIDE)) {
        StartGuide();
        return true;
    }
    return QWidget::event(e);
}
