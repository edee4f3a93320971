#pragma once

#include "anchors.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

using TNotifyEvent = std::function<void(QObject* sender)>;
using TRadioPanelChangeEvent = std::function<void(QObject* sender)>;

// The information panel that a highlight's popup shows. It is laid out hidden
// on the main window and moves into the popup that first needs it.
class TRadioPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TRadioPanel(QWidget* parent = nullptr);

    bool RadioEnabled() const { return radioEnabled; }
    void SetRadioEnabled(bool value) { radioEnabled = value; }
    TRadioPanelChangeEvent OnRadioChange;

    const QStringList& Lines() const { return lines; }
    void SetLines(const QStringList& value) { lines = value; }

    // The popup's status memo once a popup has taken the panel in, else null.
    QPlainTextEdit* Memo() const { return memo; }
    void SetMemo(QPlainTextEdit* value) { memo = value; }

    int MemoHeight() const { return memoHeight; }
    void SetMemoHeight(int value) { memoHeight = value; }

    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;

    TAnchors FinalAnchors() const { return finalAnchors; }
    void SetFinalAnchors(TAnchors value);

    bool InPopup() const { return inPopup; }
    // Taken in by a popup: from now on the final anchors apply.
    void SetInPopup(bool value) { inPopup = value; }

private:
    bool radioEnabled = false;
    QStringList lines;
    QPointer<QPlainTextEdit> memo;
    int memoHeight = 58;
    TAnchors finalAnchors = akLeft | akTop;
    bool inPopup = false;
};
