#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMenuBar>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "popup_form.h"
#include "radio_panel.h"

#include <cstdint>

class QAction;
class QMenu;
class QMenuBar;

enum THighlightType : uint8_t { htOptions = 0, htSettings = 1, htCalibration = 2 };

// A tinted circle over a part of the board photograph. Pointer entry opens the
// explanation popup of its group, a click pins it, and at its first paint the
// highlight lists its group in the main menu.
class TBoardHighlight : public QWidget {
    Q_OBJECT
public:
    explicit TBoardHighlight(QWidget* parent = nullptr);
    ~TBoardHighlight() override;

    // Settings
    bool CreatePopup() const { return createPopup; }
    void SetCreatePopup(bool value) { createPopup = value; }
    THighlightType HighlightType() const { return highlightType; }
    void SetHighlightType(THighlightType value);
    TRadioPanel* RadioPanel() const { return radioPanel; }
    void SetRadioPanel(TRadioPanel* value);
    const QString& Title() const { return title; }
    void SetTitle(const QString& value);

    // State read by the popup and the menus
    const QString& PopupCaption() const { return popupCaption; }
    const QString& MenuName() const { return menuName; }
    QColor RingColor() const { return ringColor; }
    float PlainFactor() const { return plainFactor; }
    float MediumFactor() const { return mediumFactor; }
    float BrightFactor() const { return brightFactor; }
    const QImage& PlainImage() const { return plainImage; }
    const QImage& MediumImage() const { return mediumImage; }
    const QImage& BrightImage() const { return brightImage; }
    bool Hovered() const { return hovered; }
    bool PopupActive() const { return popupActive; }
    bool Pinned() const { return pinned; }
    void SetPinned(bool value) { pinned = value; }
    bool ImagesMade() const { return imagesMade; }
    TPopupForm* Popup() const { return popup; }
    QMenuBar* MenuBar() const { return menuBar; }

    // The image that the present (Hovered, PopupActive) pair shows.
    const QImage& ChosenImage() const;

    // The members of this highlight's group in the parent's child order, this
    // one included; empty when the parent is not a board image itself.
    QList<TBoardHighlight*> GroupMembers() const;
    bool SameGroup(const TBoardHighlight* other) const;
    // The group as it is when a step begins; members that go away drop out.
    QList<QPointer<TBoardHighlight>> GroupSnapshot() const;

    // Pointer and click handling; Forwarded marks a notice passed on by the group.
    void PointerEntered(bool forwarded);
    void PointerLeft(bool forwarded);
    void Click();
    void SetActiveLook(bool active, bool propagate);
    void ClearHover();

    // Popup steps
    void ShowPopup();
    void PopupDecision();
    void PinGroup();
    void PinPopup();
    void PopupClosed(QObject* sender);
    void DoneClick();

    // Menu steps
    QString TypeMenuCaption() const;
    void AddMenuItem();
    QAction* FindMenuItem() const;
    void CheckMenuItem(bool checked);
    void MenuItemClick(QObject* sender);
    void PreviousClick();
    void NextClick();

    // Reads back what is painted beneath the control and makes the three looks.
    void MakeImages();

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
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
