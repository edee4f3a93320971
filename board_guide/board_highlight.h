#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMenuBar>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QAction;
class QMenu;
class QMenuBar;
class TPopupForm;
class TRadioPanel;
struct TBoardHighlightTesting;

enum THighlightType : uint8_t { htOptions = 0, htSettings = 1, htCalibration = 2 };

// A tinted circle over a part of the board photograph. Pointer entry opens the
// explanation popup of its group, a click pins it, and at its first paint the
// highlight lists its group in the main menu.
class TBoardHighlight : public QWidget
{
    Q_OBJECT
public:
    explicit TBoardHighlight(QWidget* parent = nullptr);
    ~TBoardHighlight() override;

    // Settings
    bool CreatePopup() const { return createPopup; }
    void SetCreatePopup(bool value) { createPopup = value; }
    THighlightType HighlightType() const { return highlightType; }
    void SetHighlightType(THighlightType value);
    TRadioPanel* RadioPanel() const;
    void SetRadioPanel(TRadioPanel* value);
    const QString& Title() const { return title; }
    void SetTitle(const QString& value);

    // State
    bool Hovered() const { return hovered; }
    bool Pinned() const { return pinned; }
    // Whether assistive technology should see this one focused: the last
    // highlight the pointer or a menu reached, while it is lit.
    bool AccessibleFocus() const;
    TPopupForm* Popup() const;
    // The first-paint set-up (the three looks read back from what is beneath).
    bool ImagesMade() const { return imagesMade; }
    void MakeImages();

    // Whether another highlight belongs to this one's group.
    bool SameGroup(const TBoardHighlight* other) const;

    // Pointer and click handling; Forwarded marks a notice passed on by the group.
    void PointerEntered(bool forwarded);
    void PointerLeft(bool forwarded);
    void Click();
    // The group's look while its popup is (or stops being) the active window.
    void SetActiveLook(bool active, bool propagate);

    // The popup's buttons.
    void PreviousClick();
    void NextClick();
    void DoneClick();

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend struct TBoardHighlightTesting;

    const QImage& ChosenImage() const;
    QList<TBoardHighlight*> GroupMembers() const;
    // The group as it is when a step begins; members that go away drop out.
    QList<QPointer<TBoardHighlight>> GroupSnapshot() const;
    void ClearHover();

    // Popup steps
    void ShowPopup();
    void PopupDecision();
    void PinGroup();
    void PinPopup();
    void PopupClosed(QObject* sender);

    // Menu steps
    QString TypeMenuCaption() const;
    void AddMenuItem();
    QAction* FindMenuItem() const;
    void CheckMenuItem(bool checked);
    void MenuItemClick(QObject* sender);

    QImage GrabBackground() const;
    void WalkToNeighbour(int step);
    void RunItemAction(QAction* item);

    QImage plainImage;
    QImage brightImage;
    QImage mediumImage;
    float plainFactor = 0;
    float brightFactor = 0;
    float mediumFactor = 0;
    QColor ringColor;
    THighlightType highlightType = htOptions;
    bool hovered = false;
    QPointer<TPopupForm> popup;
    QString title;
    QString popupCaption;
    QString menuName;
    QPointer<QMenuBar> menuBar;
    bool imagesMade = false;
    bool createPopup = true;
    bool pinned = false;
    QPointer<TRadioPanel> radioPanel;
    bool popupActive = false;
    bool leftPressed = false;
};
