#pragma once

#include <QMenuBar>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "board_highlight.h"

class TPicture;

// The private message that starts the guided walk at the board's first highlight.
constexpr int WM_STARTGUIDE = 1186; // first user message number 1024 plus 162

// Truncating halving used for centring: (parent - own) / 2 toward zero.
int CenteredOffset(int parentExtent, int ownExtent);

// Where the picture goes in a control of the given size.
QRect PictureRectFor(const QSize& control, const QSize& picture, bool stretch, bool center);

// The photograph of the board, carrying the highlight circles as children.
class TBoardImage : public QWidget
{
    Q_OBJECT
public:
    explicit TBoardImage(QWidget* parent = nullptr);
    ~TBoardImage() override;

    TPicture* Picture() const { return picture; }
    void SetPicture(const TPicture& value);

    bool Stretch() const { return stretch; }
    void SetStretch(bool value);
    bool Center() const { return center; }
    void SetCenter(bool value);
    bool Transparent() const { return transparent; }
    void SetTransparent(bool value);
    bool Scale() const { return scale; }
    void SetScale(bool value);
    bool AutoSize() const { return autoSize; }
    void SetAutoSize(bool value);

    bool CenterOnForm() const { return centerOnForm; }
    void SetCenterOnForm(bool value) { centerOnForm = value; }
    QMenuBar* Menu() const { return menu; }
    void SetMenu(QMenuBar* value) { menu = value; }
    TBoardHighlight* First() const { return first; }
    void SetFirst(TBoardHighlight* value) { first = value; }

    int DesignLeft() const { return designLeft; }
    int DesignTop() const { return designTop; }
    bool DesignPositionKept() const { return designPositionKept; }
    bool DrawingPicture() const { return drawingPicture; }

    QRect PictureRect() const;

    // The natural size that auto-sizing proposes, given a proposed size.
    QSize CanAutoSize(const QSize& proposed) const;

    // The effect of WM_STARTGUIDE: as if the user entered, clicked and left First.
    void StartGuide();

    // Draws the picture as the control paints it (used by highlights that read
    // back what lies beneath them).
    void DrawPicture(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void HandlePictureChange();
    QSize ParentOuterSize() const;
    QPoint CentredPosition() const;

    TPicture* picture;
    bool stretch = false;
    bool center = false;
    bool transparent = false;
    bool drawingPicture = false;
    bool scale = true;
    bool autoSize = true;
    QPointer<QMenuBar> menu;
    bool centerOnForm = true;
    bool designPositionKept = false;
    QPointer<TBoardHighlight> first;
    int designLeft = 0;
    int designTop = 0;
};
