#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

class QAbstractButton;
class QLabel;
class QListWidget;
class QWidget;
class THelpForm;
class TPCIForm;
class TTechForm;

// The platform could not give a resource (here: a timer).
class EOutOfResources : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TPCIEvent = std::function<QString(QObject* Sender, std::int32_t CardIndex)>;
using TCalibEvent = std::function<QString(QObject* Sender, std::uint8_t Channel, bool& ItsAllBad)>;

// One registered calibration display. The references point at the owner's
// storage for its controls, so the owner may create or replace the controls
// after registering; each use looks the control up anew.
struct TCalibItem {
    QListWidget** ListRef = nullptr;       // line n shows channel n
    QAbstractButton** ButtonRef = nullptr; // turned back into a Start button
    QWidget** HideRef = nullptr;           // hidden at every pass
    std::int32_t Tag = 0;                  // the owner's; never read here
};

// The non-visual component that turns the product settings into the guide's
// standard windows (header line, help, technical support, installed cards)
// and runs the calibration passes. Its owner is the main window.
class TSetupSupporter : public QObject
{
    Q_OBJECT
public:
    explicit TSetupSupporter(QWidget* owner);
    ~TSetupSupporter() override;

    // Settings.
    QString CompanyName() const { return companyName; }
    void SetCompanyName(const QString& v) { companyName = v; }
    QString CardNameA() const { return cardNameA; }
    void SetCardNameA(const QString& v) { cardNameA = v; }
    QString CardNameB() const { return cardNameB; }
    void SetCardNameB(const QString& v) { cardNameB = v; }
    bool UseCardNameB() const { return useCardNameB; }
    void SetUseCardNameB(bool v) { useCardNameB = v; }
    QString CallHow() const { return callHow; }
    void SetCallHow(const QString& v) { callHow = v; }
    bool MultiPort() const { return multiPort; }
    void SetMultiPort(bool v) { multiPort = v; }
    std::uint8_t Channels() const { return channels; }
    void SetChannels(std::uint8_t v) { channels = v; }
    bool ChangeButtons() const { return changeButtons; }
    void SetChangeButtons(bool v) { changeButtons = v; }
    bool bSeries() const { return series; }
    void SetbSeries(bool v) { series = v; }

    // Events. Assigning OnBeginCalib restarts the period of a running timer.
    const TNotifyEvent& OnBeginCalib() const { return onBeginCalib; }
    void SetOnBeginCalib(TNotifyEvent handler);
    const TPCIEvent& OnGetCardString() const { return onGetCardString; }
    void SetOnGetCardString(TPCIEvent handler) { onGetCardString = std::move(handler); }
    const TCalibEvent& OnGetCalibString() const { return onGetCalibString; }
    void SetOnGetCalibString(TCalibEvent handler) { onGetCalibString = std::move(handler); }
    const TNotifyEvent& OnStopButtonClick() const { return onStopButtonClick; }
    void SetOnStopButtonClick(TNotifyEvent handler) { onStopButtonClick = std::move(handler); }
    const TNotifyEvent& OnStartButtonClick() const { return onStartButtonClick; }
    void SetOnStartButtonClick(TNotifyEvent handler) { onStartButtonClick = std::move(handler); }

    // The settings program's product values.
    static void ApplySettingsProductValues(TSetupSupporter& supporter);
    static const char* const SettingsCallHow;

    // Builds the header line, the help and support windows and, for products
    // that list their cards, the installed-cards window; the help window
    // opens about 100 ms later. Call once, after the owner has been shown.
    // Throws EOutOfResources when no timer can be had.
    void BuildForms();

    // Fixed at the start of BuildForms.
    QString CardName() const { return cardName; }

    // Made by BuildForms, owned by the main window; null before.
    QLabel* HeaderLabel() const;
    THelpForm* HelpForm() const;
    TTechForm* TechForm() const;
    TPCIForm* PCIForm() const;

    // Adds paragraphs at the end of the help text in the format in force
    // there (no-op before BuildForms).
    void AppendHelpLines(const QStringList& lines);

    // Timer: runs while the help window is pending or calibration runs.
    // Throws EOutOfResources when no timer can be had.
    void UpdateTimer();

    // Calibration.
    bool Calibrating() const { return calibrating; }
    void SetCalibrating(bool value);
    void RestoreButtons();
    void SetChannelText(std::uint8_t Channel, const QString& Text);
    // Appends an item; returns its position, or -1 when the list is full (256).
    int AddCalibItem(QListWidget** listRef, QAbstractButton** buttonRef, QWidget** hideRef,
                     std::int32_t tag = 0);
    const std::vector<TCalibItem>& CalibItems() const { return calibItems; }

public slots:
    // Hides the window that holds the clicked Close button.
    void CloseButtonClick();
    // Shows the installed-cards window.
    void DisplayPCIClick();

private:
    // The timer's ticks arrive through its window; tests step and inspect
    // the timer through their seam.
    friend class TSupporterTimerWindow;
    friend struct TSetupSupporterTesting;

    // Each tick: shows the pending help window, else runs a calibration pass.
    void TimerTick();
    QWidget* Owner() const;
    bool ListCards(); // true: cards found
    void CalibrationPass();

    QString companyName;
    QString cardNameA;
    QString cardNameB;
    bool useCardNameB = false;
    QString callHow;
    bool multiPort = false;
    std::uint8_t channels = 8;
    bool changeButtons = true;
    bool series = true;
    TNotifyEvent onBeginCalib;
    TPCIEvent onGetCardString;
    TCalibEvent onGetCalibString;
    TNotifyEvent onStopButtonClick;
    TNotifyEvent onStartButtonClick;

    QString cardName;
    bool helpPending = false;
    bool calibrating = false;
    QObject* timerWindow = nullptr;
    int timerId = 0;
    QPointer<QLabel> headerLabel;
    QPointer<THelpForm> helpForm;
    QPointer<TTechForm> techForm;
    QPointer<TPCIForm> pciForm;
    std::vector<TCalibItem> calibItems;
};
