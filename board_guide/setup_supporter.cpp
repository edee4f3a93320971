/*
 * Builds a main window's header line and its help, support and card windows from product settings,
 * then drives calibration from one shared timer. BuildForms reads the settings once, so they and
 * the card handler must be set before it runs. The timer runs only while a help window is pending
 * or calibration is on; UpdateTimer derives that from the two flags. Ticks reach TimerTick through
 * a helper object, and each does one job: show the help window, or run one calibration pass that
 * asks a handler for each channel's text and writes it into the registered lists.
 */
#include "setup_supporter.h"
#include "setup_supporter_testing.h"

#include "anchors.h"
#include "guide_application.h"
#include "help_form.h"
#include "help_text.h"
#include "llvcwdm.h"
#include "message_box.h"
#include "pci_form.h"
#include "tech_form.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimerEvent>

namespace
{

// Milliseconds, as startTimer takes them; both the delay of the help window and the pause between
// calibration passes.
constexpr int TimerPeriod = 100;
constexpr std::size_t MaxCalibItems = 256; // item positions are 8 bits wide

QMenuBar* MenuBarOf(QWidget* window)
{
    // menuBar() of a QMainWindow would create one; only an existing bar counts.
    if (auto* main = qobject_cast<QMainWindow*>(window))
        return qobject_cast<QMenuBar*>(main->menuWidget());
    // Only direct children count, so a menu bar deeper inside some child widget is not mistaken
    // for the window's own.
    return window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
}

void ShowOnTopWarning(QWidget* parent, const QString& title, const QString& text,
                      QMessageBox::StandardButtons buttons,
                      QMessageBox::StandardButton defaultButton,
                      QMessageBox::StandardButton* answer)
{
    TMessageBoxRequest box;
    box.Parent = parent;
    box.Title = title;
    box.Text = text;
    box.Icon = QMessageBox::Warning;
    box.Buttons = buttons;
    box.DefaultButton = defaultButton;
    box.OnTop = true;
    *answer = ShowMessageBox(box);
}

} // namespace

// Receives the supporter's timer ticks on the GUI thread. An error of a tick
// is reported and the timer goes on.
class TSupporterTimerWindow : public QObject
{
public:
    explicit TSupporterTimerWindow(TSetupSupporter* owner) : supporter(owner)
    {
        setObjectName(QStringLiteral("TimerWindow"));
    }

protected:
    void timerEvent(QTimerEvent*) override
    {
        RunReportingErrors([this] { supporter->TimerTick(); });
    }

private:
    // Not owned. The supporter deletes this object in its destructor, so the pointer stays valid
    // as long as ticks can arrive.
    TSetupSupporter* supporter;
};

const char* const TSetupSupporter::SettingsCallHow =
    "weekdays from 8:00 a.m. to 5:00 p.m. Pacific Time at (555) 010-7720";

// The timer window gets no QObject parent, which is why the destructor deletes it by hand. The
// supporter itself is a child of the main window and goes with it.
TSetupSupporter::TSetupSupporter(QWidget* owner)
    : QObject(owner), timerWindow(new TSupporterTimerWindow(this))
{
}

TSetupSupporter::~TSetupSupporter()
{
    calibrating = false;
    // Stopping is all that UpdateTimer could do now apart from restarting for
    // a pending help window, which would die with the timer window anyway.
    if (timerId != 0)
        timerWindow->killTimer(timerId);
    timerId = 0;
    delete timerWindow;
}

// Leaves the choice between the two card names, the multi-port flag, the channel count and the
// handlers as they are; a caller sets those separately.
void TSetupSupporter::ApplySettingsProductValues(TSetupSupporter& s)
{
    s.SetCompanyName(QStringLiteral("Velcor"));
    s.SetCardNameA(QStringLiteral("KVQ-7720"));
    s.SetCardNameB(QStringLiteral("KVQ7720"));
    s.SetCallHow(QString::fromLatin1(SettingsCallHow));
    s.SetChangeButtons(true);
    s.SetbSeries(false);
}

QWidget* TSetupSupporter::Owner() const
{
    return qobject_cast<QWidget*>(parent());
}

// This getter and the next three read QPointers, so they return null not only before BuildForms
// but also once the widget has been destroyed with its window.
QLabel* TSetupSupporter::HeaderLabel() const
{
    return headerLabel;
}

THelpForm* TSetupSupporter::HelpForm() const
{
    return helpForm;
}

TTechForm* TSetupSupporter::TechForm() const
{
    return techForm;
}

TPCIForm* TSetupSupporter::PCIForm() const
{
    return pciForm;
}

// A handler assigned while nothing is pending starts no timer, since UpdateTimer then only
// returns.
void TSetupSupporter::SetOnBeginCalib(TNotifyEvent handler)
{
    onBeginCalib = std::move(handler);
    UpdateTimer();
}

void TSetupSupporter::BuildForms()
{
    QWidget* const M = Owner();
    if (!M)
        throw std::logic_error("The setup supporter needs a main window as its owner");

    // Chosen before anything else is built, because the header, help text, menu entry and card
    // window title all use it. Changing the names later has no effect on it.
    cardName = useCardNameB ? cardNameB : cardNameA;

    // Header line across the top of the client area. Like a label of the
    // window's own, it stays beneath the other controls placed there.
    QWidget* const area = MainClientArea(M);
    headerLabel = new QLabel(area);
    headerLabel->setObjectName(QStringLiteral("HeaderLabel"));
    QFont headerFont(QStringLiteral("Tahoma"), 18, QFont::Bold);
    headerFont.setStyleHint(QFont::SansSerif);
    headerLabel->setFont(headerFont);
    QPalette headerPalette = headerLabel->palette();
    headerPalette.setColor(QPalette::WindowText, Qt::black);
    headerLabel->setPalette(headerPalette);
    headerLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    headerLabel->setGeometry(0, 0, area->width(), QFontMetrics(headerFont).height());
    SetAnchors(headerLabel, akLeft | akTop | akRight);
    // Sent to the bottom of the stacking order so that it cannot cover controls already placed in
    // the client area.
    headerLabel->lower();
    headerLabel->show();

    THelpTextValues help;
    help.CompanyName = companyName;
    help.CardName = cardName;
    help.bSeries = series;
    help.MultiPort = multiPort;
    // Whether a card handler is assigned decides here what the help text covers, and below whether
    // the cards window and its menu entry exist at all.
    help.CardListing = bool(onGetCardString);
    helpForm = new THelpForm(M);
    helpForm->SetHelpText(BuildHelpRtf(help));
    // Without a screen the form is given an empty size instead of a null pointer being followed.
    const QScreen* screen = QGuiApplication::primaryScreen();
    helpForm->ScaleToScreen(screen ? screen->geometry().size() : QSize());

    techForm = new TTechForm(M);
    QString support = BuildSupportText(companyName, callHow);
    support.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    techForm->TechMemo->setPlainText(support);
    connect(techForm->CloseButton, &QPushButton::clicked, this, &TSetupSupporter::CloseButtonClick);

    // A product without a card handler counts as having its cards found, so its header never
    // reports them missing.
    const bool cardsFound = onGetCardString ? ListCards() : true;
    headerLabel->setText(HeaderCaption(cardName, series, cardsFound));

    // Must be set before UpdateTimer, which would otherwise see no work and start no timer, and
    // the help window would never open.
    helpPending = true;
    UpdateTimer();
}

// Adds the menu entry, opens the cards window and fills it with one text per card. The result
// tells whether at least one card gave a text: with three cards and an empty text for the second,
// two are listed and the result is true; with three empty texts it is false.
bool TSetupSupporter::ListCards()
{
    QWidget* const M = Owner();

    // A window without a menu bar or without a menu titled exactly "&File" just gets no entry; the
    // cards window is still made.
    if (QMenuBar* bar = MenuBarOf(M)) {
        const auto items = bar->actions();
        const auto file = std::find_if(items.begin(), items.end(), [](QAction* a) {
            return a->text() == QLatin1String("&File");
        });
        if (file != items.end() && (*file)->menu()) {
            QMenu* fileMenu = (*file)->menu();
            auto* entry = new QAction(DisplayCardsCaption(cardName), fileMenu);
            entry->setObjectName(QStringLiteral("DisplayPCI"));
            connect(entry, &QAction::triggered, this, &TSetupSupporter::DisplayPCIClick);
            // Goes in before the first entry. For an empty menu value() yields null, and
            // insertAction then appends.
            fileMenu->insertAction(fileMenu->actions().value(0, nullptr), entry);
        }
    }

    pciForm = new TPCIForm(M);
    pciForm->setWindowTitle(CardsWindowCaption(cardName));
    connect(pciForm->CloseButton, &QPushButton::clicked, this, &TSetupSupporter::CloseButtonClick);
    pciForm->show();

    BindCardDriver();
    // Read only after the driver has been bound. A null function counts as zero cards, and a
    // negative count skips the loop too.
    const TGetNumCards count = GetNumCards();
    const std::int32_t n = count ? count() : 0;
    bool added = false;
    if (n > 0) {
        pciForm->PCIMemo->clear();
        for (std::int32_t index = 0; index < n; ++index) {
            const QString text = onGetCardString(this, index);
            if (!text.isEmpty()) {
                pciForm->PCIMemo->appendPlainText(text);
                added = true;
            }
        }
    }
    if (!added)
        pciForm->PCIMemo->setPlainText(QStringLiteral("No Card Found"));
    return added;
}

void TSetupSupporter::AppendHelpLines(const QStringList& lines)
{
    if (helpForm)
        helpForm->AppendHelpLines(lines);
}

// Always stops a running timer first, so every call that finds work begins a full new period and
// no second timer can be left running.
void TSetupSupporter::UpdateTimer()
{
    if (timerId != 0) {
        timerWindow->killTimer(timerId);
        timerId = 0;
    }
    if (!helpPending && !calibrating)
        return;
    const TSetupSupporterTesting::TTimerStart& start = TSetupSupporterTesting::TimerStart();
    // An empty start function means the normal QObject timer. Both report failure with 0, the same
    // value that timerId uses for "no timer".
    timerId = start ? start(timerWindow, TimerPeriod) : timerWindow->startTimer(TimerPeriod);
    if (timerId == 0)
        throw EOutOfResources("Not enough timers available");
}

void TSetupSupporter::TimerTick()
{
    if (helpPending) {
        if (helpForm) {
            helpForm->show();
            helpForm->raise();
        }
        // Cleared before UpdateTimer so that the timer stops unless calibration is on. If it is,
        // the first pass comes one period later: help at about 100 ms, calibration at about 200
        // ms.
        helpPending = false;
        UpdateTimer();
        return;
    }
    CalibrationPass();
}

// Serves the Close buttons of both the support and the cards window by asking the sender for its
// window. Called directly, without a signal, it has no sender and does nothing. Hiding keeps the
// form, so DisplayPCIClick can show it again.
void TSetupSupporter::CloseButtonClick()
{
    if (auto* control = qobject_cast<QWidget*>(sender()))
        control->window()->hide();
}

void TSetupSupporter::DisplayPCIClick()
{
    if (!pciForm)
        return;
    pciForm->show();
    pciForm->raise();
    pciForm->activateWindow();
}

void TSetupSupporter::SetCalibrating(bool value)
{
    // Setting the same value again must not restart the period of a running timer.
    if (value == calibrating)
        return;
    calibrating = value;
    UpdateTimer();
}

// Stores the addresses without reading them, so the variables they point at must outlive their use
// here. A null address, or a null control behind it, skips that part of the item.
int TSetupSupporter::AddCalibItem(QListWidget** listRef, QAbstractButton** buttonRef,
                                  QWidget** hideRef, std::int32_t tag)
{
    if (calibItems.size() >= MaxCalibItems)
        return -1;
    calibItems.push_back(TCalibItem{listRef, buttonRef, hideRef, tag});
    return static_cast<int>(calibItems.size() - 1);
}

// Writes the line into each registered list that exists now. For channel 5 and a list of two
// lines, four empty lines are added first, so that row 5 exists.
void TSetupSupporter::SetChannelText(std::uint8_t Channel, const QString& Text)
{
    const QString line = QStringLiteral("Channel %1\t").arg(Channel) + Text;
    for (const TCalibItem& item : calibItems) {
        QListWidget* list = item.ListRef ? *item.ListRef : nullptr;
        if (!list)
            continue;
        // A list shorter than the channel count grows with empty lines.
        while (list->count() <= Channel)
            list->addItem(QString());
        list->item(Channel)->setText(line);
    }
}

void TSetupSupporter::RestoreButtons()
{
    if (changeButtons) {
        for (const TCalibItem& item : calibItems) {
            QAbstractButton* button = item.ButtonRef ? *item.ButtonRef : nullptr;
            if (!button)
                continue;
            // The start handler replaces whatever the button did before, as
            // assigning a click handler does; unassigned leaves none.
            disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
            if (onStartButtonClick) {
                // Copied into the connection, so assigning another start handler later does not
                // change buttons already restored. With the button as context, the connection ends
                // with it.
                const TNotifyEvent handler = onStartButtonClick;
                connect(button, &QAbstractButton::clicked, button,
                        [handler, button] { handler(button); });
            }
            button->setText(QStringLiteral("Start"));
        }
    }
    // Done even when the buttons are to be left alone; ending calibration does not depend on that
    // setting.
    SetCalibrating(false);
}

// One pass over all channels, repeated at every tick until calibration is turned off. The begin
// handler therefore runs at each pass, not just the first, and may still assign the text handler,
// which is checked after it.
void TSetupSupporter::CalibrationPass()
{
    if (onBeginCalib)
        onBeginCalib(this);
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (!onGetCalibString) {
        // Stopped before the box opens, so that no tick starts another pass while it waits for an
        // answer.
        SetCalibrating(false);
        ShowOnTopWarning(
            Owner(), QStringLiteral("OnGetCalibString Not Assigned"),
            QStringLiteral("Error: calibration begun, but OnGetCalibString isn't assigned."),
            QMessageBox::Ok, QMessageBox::NoButton, &answer);
        RestoreButtons();
        return;
    }
    for (const TCalibItem& item : calibItems) {
        if (QWidget* hide = item.HideRef ? *item.HideRef : nullptr)
            hide->hide();
    }
    // Starts out true and is shared by all calls of the pass; the text handler has to clear it
    // when a channel reads well. If only channel 3 of 8 clears it and no later call sets it again,
    // no warning appears. With no channels it stays true.
    bool itsAllBad = true;
    for (unsigned channel = 0; channel < channels; ++channel) {
        const auto c = static_cast<std::uint8_t>(channel);
        const QString text = onGetCalibString(this, c, itsAllBad);
        SetChannelText(c, text);
    }
    if (itsAllBad) {
        SetCalibrating(false);
        ShowOnTopWarning(
            Owner(), QStringLiteral("Total A/D failure"),
            QStringLiteral("Total A/D failure. The card may not be installed, or it may be "
                           "installed at a different base address."),
            QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel, &answer);
        // Retry starts a fresh timer, so the next pass comes a full period later. Any other answer
        // ends calibration and restores the buttons.
        if (answer == QMessageBox::Retry)
            SetCalibrating(true);
        else
            RestoreButtons();
    }
}
