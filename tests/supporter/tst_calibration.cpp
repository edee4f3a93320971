#include "message_box.h"
#include "setup_supporter.h"
#include "setup_supporter_testing.h"

#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Calibration passes of the setup supporter, run tick by tick, with the
// message boxes answered through the seam.
class tst_Calibration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void passWithoutItemsAsksEveryChannel();
    void oneGoodChannelKeepsPassesGoing();
    void totalFailure_data();
    void totalFailure();
    void missingChannelCallback();
    void twoItemsByThreeChannels();
    void itemsFollowTheOwnersStorage();
    void restoredButtonsGetTheStartHandler_data();
    void restoredButtonsGetTheStartHandler();
    void passesRunOnTheTimer();
    void callbackErrorIsReportedAndPassesGoOn();
    void itemListIsLimited();

private:
    std::unique_ptr<QWidget> owner;
    TSetupSupporter* supporter = nullptr;
    QList<TMessageBoxRequest> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    TMessageBoxHandler previousHandler;
};

void tst_Calibration::init()
{
    owner = std::make_unique<QWidget>();
    supporter = new TSetupSupporter(owner.get());
    boxes.clear();
    answer = QMessageBox::Cancel;
    previousHandler = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
        boxes << r;
        return answer;
    });
}

void tst_Calibration::cleanup()
{
    SetMessageBoxHandler(previousHandler);
    owner.reset();
}

void tst_Calibration::passWithoutItemsAsksEveryChannel()
{
    QStringList calls;
    supporter->SetOnBeginCalib(
        [&](QObject* sender) { calls << (sender == supporter ? "begin" : "?"); });
    supporter->SetOnGetCalibString([&](QObject* sender, std::uint8_t channel, bool&) {
        calls << (sender == supporter ? QString::number(channel) : "?");
        return QString("v");
    });
    supporter->SetCalibrating(true);
    TSetupSupporterTesting::Tick(*supporter);
    QCOMPARE(calls, (QStringList{"begin", "0", "1", "2", "3", "4", "5", "6", "7"}));
}

void tst_Calibration::oneGoodChannelKeepsPassesGoing()
{
    supporter->SetChannels(4);
    supporter->SetOnGetCalibString([](QObject*, std::uint8_t channel, bool& allBad) {
        if (channel == 2)
            allBad = false;
        return QString();
    });
    supporter->SetCalibrating(true);
    TSetupSupporterTesting::Tick(*supporter);
    TSetupSupporterTesting::Tick(*supporter);
    QVERIFY(boxes.isEmpty());
    QVERIFY(supporter->Calibrating());
    QVERIFY(TSetupSupporterTesting::TimerRunning(*supporter));
}

void tst_Calibration::totalFailure_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("changeButtons");
    QTest::newRow("all unreadable, Cancel") << 3 << false << true;
    QTest::newRow("all unreadable, Retry") << 3 << true << true;
    QTest::newRow("zero channels, Cancel") << 0 << false << true;
    QTest::newRow("Cancel without changing buttons") << 3 << false << false;
}

void tst_Calibration::totalFailure()
{
    QFETCH(int, channels);
    QFETCH(bool, retry);
    QFETCH(bool, changeButtons);
    QAbstractButton* button = new QPushButton("Stop", owner.get());
    supporter->AddCalibItem(nullptr, &button, nullptr);
    supporter->SetChannels(std::uint8_t(channels));
    supporter->SetChangeButtons(changeButtons);
    int begins = 0;
    int asked = 0;
    supporter->SetOnBeginCalib([&](QObject*) { ++begins; });
    supporter->SetOnGetCalibString([&](QObject*, std::uint8_t, bool&) {
        ++asked;
        return QString("bad");
    });
    bool calibratingWhileOpen = true;
    answer = retry ? QMessageBox::Retry : QMessageBox::Cancel;
    SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
        boxes << r;
        calibratingWhileOpen =
            supporter->Calibrating() || TSetupSupporterTesting::TimerRunning(*supporter);
        return answer;
    });

    supporter->SetCalibrating(true);
    TSetupSupporterTesting::Tick(*supporter);

    QCOMPARE(begins, 1);
    QCOMPARE(asked, channels);
    QCOMPARE(boxes.size(), 1);
    const TMessageBoxRequest& box = boxes.first();
    QCOMPARE(box.Title, QString("Total A/D failure"));
    QCOMPARE(
        box.Text,
        QString("Total A/D failure. The card may not be installed, or it may be installed at a "
                "different base address."));
    QCOMPARE(box.Buttons, QMessageBox::Retry | QMessageBox::Cancel);
    QCOMPARE(box.DefaultButton, QMessageBox::Cancel);
    QCOMPARE(box.Icon, QMessageBox::Warning);
    QVERIFY(box.OnTop);
    QVERIFY(!calibratingWhileOpen);

    QCOMPARE(supporter->Calibrating(), retry);
    QCOMPARE(TSetupSupporterTesting::TimerRunning(*supporter), retry);
    QCOMPARE(button->text(), QString(retry || !changeButtons ? "Stop" : "Start"));
}

void tst_Calibration::missingChannelCallback()
{
    QAbstractButton* button = new QPushButton("Stop", owner.get());
    supporter->AddCalibItem(nullptr, &button, nullptr);
    int begins = 0;
    supporter->SetOnBeginCalib([&](QObject*) { ++begins; });
    supporter->SetCalibrating(true);
    TSetupSupporterTesting::Tick(*supporter);

    QCOMPARE(begins, 1);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().Title, QString("OnGetCalibString Not Assigned"));
    QCOMPARE(boxes.first().Text,
             QString("Error: calibration begun, but OnGetCalibString isn't assigned."));
    QCOMPARE(boxes.first().Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes.first().Icon, QMessageBox::Warning);
    QVERIFY(boxes.first().OnTop);
    QVERIFY(!supporter->Calibrating());
    QVERIFY(!TSetupSupporterTesting::TimerRunning(*supporter));
    QCOMPARE(button->text(), QString("Start"));
}

void tst_Calibration::twoItemsByThreeChannels()
{
    QListWidget* lists[2];
    QWidget* hides[2];
    QStringList writes;
    for (int k = 0; k < 2; ++k) {
        lists[k] = new QListWidget(owner.get());
        lists[k]->addItems({"old 0", "old 1", "old 2"});
        connect(lists[k], &QListWidget::itemChanged, this, [&writes, k](QListWidgetItem* item) {
            writes << QString("%1:%2").arg(k + 1).arg(item->listWidget()->row(item));
        });
        hides[k] = new QWidget(owner.get());
        hides[k]->show();
        supporter->AddCalibItem(&lists[k], nullptr, &hides[k], k);
    }
    owner->show();
    supporter->SetChannels(3);
    supporter->SetOnGetCalibString([](QObject*, std::uint8_t channel, bool& allBad) {
        allBad = false;
        return QString("%1 mV").arg(channel * 10);
    });
    supporter->SetCalibrating(true);
    TSetupSupporterTesting::Tick(*supporter);

    QCOMPARE(writes, (QStringList{"1:0", "2:0", "1:1", "2:1", "1:2", "2:2"}));
    for (int k = 0; k < 2; ++k) {
        QCOMPARE(lists[k]->count(), 3);
        QCOMPARE(lists[k]->item(0)->text(), QString("Channel 0\t0 mV"));
        QCOMPARE(lists[k]->item(2)->text(), QString("Channel 2\t20 mV"));
        QVERIFY(hides[k]->isHidden());
    }
    QVERIFY(boxes.isEmpty());
}

void tst_Calibration::itemsFollowTheOwnersStorage()
{
    QListWidget* list = nullptr;
    QWidget* hide = nullptr;
    supporter->AddCalibItem(&list, nullptr, &hide);
    supporter->SetChannelText(1, "ignored"); // no control yet: nothing to do

    list = new QListWidget(owner.get()); // made after registering, and shorter than the channels
    list->addItem("only line");
    hide = new QWidget(owner.get());
    supporter->SetChannelText(2, "x");
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QString("only line"));
    QCOMPARE(list->item(2)->text(), QString("Channel 2\tx"));

    QListWidget* first = list;
    list = new QListWidget(owner.get()); // replaced
    supporter->SetChannelText(0, "y");
    QCOMPARE(list->item(0)->text(), QString("Channel 0\ty"));
    QCOMPARE(first->item(0)->text(), QString("only line"));
}

void tst_Calibration::restoredButtonsGetTheStartHandler_data()
{
    QTest::addColumn<bool>("handlerAssigned");
    QTest::addColumn<bool>("changeButtons");
    QTest::newRow("handler") << true << true;
    QTest::newRow("no handler") << false << true;
    QTest::newRow("buttons not changed") << true << false;
}

void tst_Calibration::restoredButtonsGetTheStartHandler()
{
    QFETCH(bool, handlerAssigned);
    QFETCH(bool, changeButtons);
    QAbstractButton* button = new QPushButton("Stop", owner.get());
    int stops = 0;
    QList<QObject*> starts;
    connect(button, &QAbstractButton::clicked, this, [&stops] { ++stops; });
    supporter->AddCalibItem(nullptr, &button, nullptr);
    supporter->SetChangeButtons(changeButtons);
    if (handlerAssigned)
        supporter->SetOnStartButtonClick([&starts](QObject* sender) { starts << sender; });
    supporter->SetCalibrating(true);

    supporter->RestoreButtons();

    QVERIFY(!supporter->Calibrating());
    button->click();
    if (!changeButtons) {
        QCOMPARE(button->text(), QString("Stop"));
        QCOMPARE(stops, 1);
        QVERIFY(starts.isEmpty());
        return;
    }
    QCOMPARE(button->text(), QString("Start"));
    QCOMPARE(stops, 0);
    QCOMPARE(starts, handlerAssigned ? QList<QObject*>{button} : QList<QObject*>{});
}

void tst_Calibration::passesRunOnTheTimer()
{
    int passes = 0;
    supporter->SetOnBeginCalib([&](QObject*) { ++passes; });
    supporter->SetOnGetCalibString([](QObject*, std::uint8_t, bool& allBad) {
        allBad = false;
        return QString();
    });
    QVERIFY(!TSetupSupporterTesting::TimerRunning(*supporter));
    supporter->SetCalibrating(true);
    QTRY_VERIFY(passes >= 3);
    supporter->SetCalibrating(false);
    QVERIFY(!TSetupSupporterTesting::TimerRunning(*supporter));
    QVERIFY(boxes.isEmpty());
}

void tst_Calibration::callbackErrorIsReportedAndPassesGoOn()
{
    int passes = 0;
    supporter->SetOnBeginCalib([&](QObject*) { ++passes; });
    supporter->SetOnGetCalibString([](QObject*, std::uint8_t, bool&) -> QString {
        throw std::runtime_error("channel read failed");
    });
    supporter->SetCalibrating(true);
    QTRY_VERIFY(passes >= 2);
    supporter->SetCalibrating(false);
    QVERIFY(boxes.size() >= 1);
    QCOMPARE(boxes.first().Text, QString("channel read failed"));
}

void tst_Calibration::itemListIsLimited()
{
    for (int k = 0; k < 256; ++k)
        QCOMPARE(supporter->AddCalibItem(nullptr, nullptr, nullptr, k), k);
    QCOMPARE(supporter->AddCalibItem(nullptr, nullptr, nullptr), -1);
    QCOMPARE(int(supporter->CalibItems().size()), 256);
}

QTEST_MAIN(tst_Calibration)
#include "tst_calibration.moc"
