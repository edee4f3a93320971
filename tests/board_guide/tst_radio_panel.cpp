#include "anchors.h"
#include "board_highlight.h"
#include "board_image.h"
#include "popup_form.h"
#include "radio_panel.h"

#include <QPlainTextEdit>
#include <QtTest>

class tst_RadioPanel : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void defaults();
    void finalAnchorsApplyOnlyInPopup();
    void popupTakesPanelIn();
};

void tst_RadioPanel::cleanup()
{
    // Popups are owned by their highlights; nothing must outlive a test.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_RadioPanel::defaults()
{
    QWidget window;
    TRadioPanel panel(&window);
    window.show();
    QCOMPARE(panel.size(), QSize(194, 100));
    QVERIFY(panel.isHidden());
    QCOMPARE(panel.MemoHeight(), 58);
    QCOMPARE(panel.FinalAnchors(), TAnchors(akLeft | akTop));
    QCOMPARE(Anchors(&panel), TAnchors(akLeft | akTop));
    QVERIFY(!panel.InPopup());
    QVERIFY(!panel.RadioEnabled());
    QVERIFY(!panel.Memo());
    QVERIFY(panel.Lines().isEmpty());
}

void tst_RadioPanel::finalAnchorsApplyOnlyInPopup()
{
    QWidget window;
    auto* panel = new TRadioPanel(&window);
    const TAnchors all = akLeft | akTop | akRight | akBottom;
    panel->SetFinalAnchors(all);
    QCOMPARE(Anchors(panel), TAnchors(akLeft | akTop));
    panel->SetInPopup(true);
    panel->SetFinalAnchors(akRight);
    QCOMPARE(Anchors(panel), TAnchors(akRight));
}

void tst_RadioPanel::popupTakesPanelIn()
{
    QWidget window;
    window.resize(800, 600);
    auto* board = new TBoardImage(&window);
    board->SetAutoSize(false);
    board->resize(300, 300);
    auto* panel = new TRadioPanel(&window);
    panel->setGeometry(40, 50, 201, 9);
    panel->SetLines({"first line", "second line"});
    panel->SetFinalAnchors(akLeft | akTop | akRight | akBottom);
    auto* highlight = new TBoardHighlight(board);
    highlight->SetTitle("&Thing");
    highlight->SetRadioPanel(panel);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    highlight->PointerEntered(false);
    TPopupForm* popup = highlight->Popup();
    QVERIFY(popup);
    QCOMPARE(panel->parentWidget(), popup);
    QCOMPARE(panel->pos(), QPoint(0, 0));
    QVERIFY(panel->isVisible());
    QVERIFY(panel->InPopup());
    QCOMPARE(Anchors(panel), TAnchors(akLeft | akTop | akRight | akBottom));
    QCOMPARE(panel->Memo(), popup->StatusMemo());
    QCOMPARE(popup->StatusMemo()->objectName(), QString("StatusMemo"));
    QCOMPARE(popup->StatusMemo()->toPlainText(), QString("first line\nsecond line"));

    // The copy is made once: later lines do not reach the memo, reopening keeps its text.
    panel->SetLines({"changed"});
    popup->StatusMemo()->setPlainText("status text");
    popup->close();
    highlight->PointerEntered(false);
    QCOMPARE(highlight->Popup(), popup);
    QCOMPARE(panel->Memo(), popup->StatusMemo());
    QCOMPARE(popup->StatusMemo()->toPlainText(), QString("status text"));

    // Anchored to all four edges inside the popup, the panel grows with it.
    popup->resize(popup->width() + 40, popup->height() + 20);
    QCOMPARE(panel->size(), QSize(241, 29));
}

QTEST_MAIN(tst_RadioPanel)
#include "tst_radio_panel.moc"
