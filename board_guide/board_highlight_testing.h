/*
 * Forwards each static call to the like-named member of the highlight it is given, holding no
 * state and changing no result on the way. The pointer is dereferenced without a check, so every
 * call needs a live highlight.
 */
#pragma once

#include "board_highlight.h"

// What tests look at and the steps they drive one at a time; the program
// itself reaches these only through pointer, click and popup events.
struct TBoardHighlightTesting {
    // Returns a reference into the highlight, not a copy: it shows later changes and must not
    // outlive the highlight. Take a copy to compare values before and after a step.
    static const QString& PopupCaption(const TBoardHighlight* h) { return h->popupCaption; }
    static const QString& MenuName(const TBoardHighlight* h) { return h->menuName; }
    static QColor RingColor(const TBoardHighlight* h) { return h->ringColor; }
    static float PlainFactor(const TBoardHighlight* h) { return h->plainFactor; }
    static float MediumFactor(const TBoardHighlight* h) { return h->mediumFactor; }
    static float BrightFactor(const TBoardHighlight* h) { return h->brightFactor; }
    static const QImage& PlainImage(const TBoardHighlight* h) { return h->plainImage; }
    static const QImage& MediumImage(const TBoardHighlight* h) { return h->mediumImage; }
    static const QImage& BrightImage(const TBoardHighlight* h) { return h->brightImage; }
    static const QImage& ChosenImage(const TBoardHighlight* h) { return h->ChosenImage(); }
    static bool PopupActive(const TBoardHighlight* h) { return h->popupActive; }
    static QMenuBar* MenuBar(const TBoardHighlight* h) { return h->menuBar; }
    static QList<TBoardHighlight*> GroupMembers(const TBoardHighlight* h)
    {
        return h->GroupMembers();
    }
    // Unlike the readers above, this and PinGroup act on the highlight through a non-const
    // pointer.
    static void ClearHover(TBoardHighlight* h) { h->ClearHover(); }
    static void PinGroup(TBoardHighlight* h) { h->PinGroup(); }
    static QString TypeMenuCaption(const TBoardHighlight* h) { return h->TypeMenuCaption(); }
    static QAction* FindMenuItem(const TBoardHighlight* h) { return h->FindMenuItem(); }
};
