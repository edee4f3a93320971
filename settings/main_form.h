/*
 * Declares the window that joins the board display to the device session. The component pointers
 * are null until the constructor's steps fill them: BuildMenu sets the menu fields, and
 * BuildBoardDescription sets the highlights, panels and network controls. The private state has
 * two parts, the library with the session that uses its entries, and three flags that follow the
 * start-up step from armed through queued to done.
 */
#pragma once

#include "board_session.h"
#include "net_library.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class TBoardHighlight;
class TBoardImage;
class TRadioPanel;
class TSetupSupporter;

// The settings program's main window: the board photograph with its circles,
// the hidden information panels and the setup supporter.
class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    // libraryFile: the device network library to bind (tests name others).
    explicit TMainForm(const QString& libraryFile = TNetLibrary::PlatformFileName(),
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    // Components of the window's description.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Exit2 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Howtousethisprogram1 = nullptr;
    QAction* TechnicalSupport1 = nullptr;
    TBoardImage* BoardImage1 = nullptr;
    TBoardHighlight* PowerHighlight0 = nullptr;
    TBoardHighlight* PowerHighlight1 = nullptr;
    TBoardHighlight* IPHighlight = nullptr;
    TBoardHighlight* ETHHighlight = nullptr;
    TBoardHighlight* LedHighlight = nullptr;
    TBoardHighlight* MolexHighlight = nullptr;
    TBoardHighlight* DataHighlight = nullptr;
    TRadioPanel* PowerPanel = nullptr;
    TRadioPanel* IDO0Panel = nullptr;
    TRadioPanel* ETHPanel = nullptr;
    TRadioPanel* IDO17Panel = nullptr;
    TRadioPanel* LEDPanel = nullptr;
    TRadioPanel* IPPanel = nullptr;
    QPushButton* ConnectButton = nullptr;
    QLineEdit* IPEdit = nullptr;
    QLineEdit* SubnetEdit = nullptr;
    QLineEdit* GatewayEdit = nullptr;
    QPushButton* ChangeNetButton = nullptr;
    TSetupSupporter* SetSup = nullptr;

    // Handlers
    void FormCreate();
    void StartupIdle();
    void Exit2Click();
    void Howtousethisprogram1Click();
    void TechnicalSupport1Click();
    void ConnectButtonClick();
    void ChangeNetButtonClick();

    // Device network state
    const TNetLibrary& NetLibrary() const { return netLibrary; }
    const TBoardSession& Session() const { return session; }
    uint32_t DeviceHandle() const { return session.DeviceHandle(); }

    bool StartupIdleRegistered() const { return idleRegistered; }
    bool StartupDone() const { return startupDone; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenu();
    void BindNetLibrary();
    void AppendHelpClosingLines();
    void ShowNetStatus(const QString& text);

    // Kept from the constructor's argument, because the bind happens later, in FormCreate.
    QString netLibraryFile;
    // Declared before the session so that it is destroyed after it: members go in reverse order,
    // and the session holds entries taken from this library.
    TNetLibrary netLibrary;
    TBoardSession session;

    // True from FormCreate until StartupIdle begins. idleQueued turns true at the first watched
    // paint and is not reset, which limits the step to one run.
    bool idleRegistered = false;
    bool idleQueued = false;
    bool startupDone = false;
};
