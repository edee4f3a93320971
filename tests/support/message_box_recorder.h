#pragma once

// Answers the programs' message boxes in place of a person and keeps each
// request, so a test never blocks on a dialog and can check what was shown.
// Installed for the object's lifetime; the handler that was there before
// comes back when it goes.
//
//   TMessageBoxRecorder boxes(QMessageBox::Retry);
//   ... run the code under test ...
//   QCOMPARE(boxes.Requests().size(), 1);
//   QCOMPARE(boxes.Requests().first().Title, QStringLiteral("Error"));

#include "message_box.h"

#include <QList>

class TMessageBoxRecorder
{
public:
    explicit TMessageBoxRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok);
    ~TMessageBoxRecorder();
    TMessageBoxRecorder(const TMessageBoxRecorder&) = delete;
    TMessageBoxRecorder& operator=(const TMessageBoxRecorder&) = delete;

    // The button every later box is answered with.
    void SetAnswer(QMessageBox::StandardButton button) { answer = button; }
    const QList<TMessageBoxRequest>& Requests() const { return requests; }
    void Clear() { requests.clear(); }

private:
    QList<TMessageBoxRequest> requests;
    QMessageBox::StandardButton answer;
    TMessageBoxHandler previous;
};
