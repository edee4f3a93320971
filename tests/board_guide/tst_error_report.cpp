/*
 * Checks that an exception thrown in a click handler or a guarded call ends up as a message box
 * request and lets the program go on. A handler installed before each test records the requests in
 * a shared list, which the tests then read.
 */
#include "guide_application.h"
#include "message_box.h"

#include <QPushButton>
#include <QtTest>

#include <stdexcept>

class tst_ErrorReport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void handlerErrorShownAndProgramGoesOn();
    void reportingGuard();
    void seamRestoresRealBoxes();

private:
    QList<TMessageBoxRequest> shown;
};

void tst_ErrorReport::init()
{
    shown.clear();
    SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
        shown.append(r);
        // Answers at once in place of a modal box, which would block the test waiting for a click.
        return QMessageBox::Ok;
    });
}

void tst_ErrorReport::cleanup()
{
    // The installed handler captures this object, so it is removed after each test.
    SetMessageBoxHandler({});
}

void tst_ErrorReport::handlerErrorShownAndProgramGoesOn()
{
    QPushButton button("Go");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        throw std::runtime_error("Not enough timers available");
    });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].Text, QString("Not enough timers available"));
    QCOMPARE(shown[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The program goes on: the next click is handled and reported again.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(shown.size(), 2);
}

void tst_ErrorReport::reportingGuard()
{
    bool after = false;
    RunReportingErrors([] { throw std::runtime_error("tick failed"); });
    // Runs only if the guard above kept its exception from leaving the call.
    RunReportingErrors([&] { after = true; });
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].Text, QString("tick failed"));
    QVERIFY(after);
}

void tst_ErrorReport::seamRestoresRealBoxes()
{
    auto previous = SetMessageBoxHandler({});
    QVERIFY(previous); // the test's handler came back
    SetMessageBoxHandler(previous);
    ShowMessageBox({nullptr, "T", "x"});
    QCOMPARE(shown.size(), 1);
}

int main(int argc, char** argv)
{
    // Built here instead of through QTEST_MAIN so that events pass through this application class.
    TGuideApplication app(argc, argv);
    tst_ErrorReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_report.moc"
