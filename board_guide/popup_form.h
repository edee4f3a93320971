#pragma once

#include "popup_geometry.h"
#include "radio_panel.h"

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class TBoardHighlight;
class TGeometryKeeper;

// The explanation window of a highlight group: its panel on top, a read-only
// status memo, Previous, Next and Done, and a status bar. Closing only hides it.
class TPopupForm : public QWidget
{
    Q_OBJECT
public:
    explicit TPopupForm(TBoardHighlight* owner);

    QStatusBar* PopupStatus() const { return popupStatus; }
    TBoardHighlight* OwnerHighlight() const { return ownerHighlight; }
    bool AutoClose() const { return autoClose; }
    void SetAutoClose(bool value) { autoClose = value; }

    int Tag() const;
    void SetTag(int value);

    QPlainTextEdit* StatusMemo() const { return statusMemo; }
    QPushButton* PreviousButton() const { return previousButton; }
    QPushButton* NextButton() const { return nextButton; }
    QPushButton* DoneButton() const { return doneButton; }

    // Events copied from the panel when the popup is made.
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    std::function<void(QObject* sender)> OnClose;

    // Builds the status bar, the buttons and the memo for the present client size.
    void CreateControls(int memoHeight);

    // The pointer test of the close rules: inside the outer rectangle?
    bool PointerInside() const;

    // Sizes and places the window by the outer-size rules for a frame of these
    // margins (an estimate before the first show), and holds it there through
    // its first show, applying them again with the real frame once known.
    void Arrange(const TPopupLayout& layout, const QMargins& frame);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void MouseLeft();
    void WatchLeave(QObject* object);

    QStatusBar* popupStatus = nullptr;
    QPointer<TBoardHighlight> ownerHighlight;
    bool autoClose = false;
    bool focused = false;
    QPlainTextEdit* statusMemo = nullptr;
    QPushButton* previousButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* doneButton = nullptr;
    TGeometryKeeper* keeper;
};

// A window's integer tag (0 unless set).
int WindowTag(const QWidget* window);

// The first window of the program, hidden or shown, with this caption and tag.
QWidget* FindProgramWindow(const QString& caption, int tag);
