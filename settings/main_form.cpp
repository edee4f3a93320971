/*
 * Runs the settings window from start-up to exit: it shows the board, connects to a device and
 * sends it new network settings. The constructor builds the menu, photograph, board components and
 * setup supporter, then FormCreate arms a one-time idle step and binds the network library. The
 * first paint queues StartupIdle, which has the supporter build its forms, so that work does not
 * delay the main window. Connect and Change work through the session, which gets its entries from
 * the bound library, and their texts go to the network panel's memo.
 */
#include "main_form.h"

#include "board_description.h"
#include "board_highlight.h"
#include "board_image.h"
#include "help_form.h"
#include "jpeg_image.h"
#include "picture.h"
#include "popup_form.h"
#include "radio_panel.h"
#include "setup_supporter.h"
#include "status_announcement.h"
#include "tech_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

namespace
{

// A resource that cannot be opened gives a null image and no error; the constructor passes it on
// to the picture as it is.
QImage boardPhotograph()
{
    QFile file(QStringLiteral(":/assets/board.jpg"));
    return file.open(QIODevice::ReadOnly) ? DecodeJpeg(file.readAll()) : QImage();
}

// The network panel's text with the library: seven paragraphs, an empty line between.
QStringList networkInstructions()
{
    const char* const paragraphs[] = {
        "Here you can connect to a device and change its network settings. Before you can "
        "connect, you may need to change this computer's network settings, as follows:",
        "* In the properties for the network connection, select Internet Protocol Version 4 (or "
        "just Internet Protocol) and click Properties.",
        "* Note the existing settings. If it's already on the same subnet as the device, you "
        "don't need to change the settings, you can close the properties and connect here.",
        "* Otherwise, write down the existing settings and proceed:",
        "* Change the IP address and subnet mask to a different address on the same subnet. "
        "Click OK twice to use those settings.",
        "* Connect here, and change the device's network settings.",
        "* Go back to the properties for the network connection, and change the IP address and "
        "subnet mask back to what they were before.",
    };
    QStringList lines;
    for (const char* p : paragraphs) {
        // The empty line goes in before each paragraph except the first, so none stands at either
        // end: 7 paragraphs and 6 gaps make 13 lines.
        if (!lines.isEmpty())
            lines.append(QString());
        lines.append(QString::fromUtf8(p));
    }
    return lines;
}

} // namespace

// The order of steps matters: BuildMenu precedes SetMenu, BoardImage1 precedes
// BuildBoardDescription, and that precedes the connects and FormCreate, because each later step
// uses pointers filled by an earlier one.
TMainForm::TMainForm(const QString& libraryFile, QWidget* parent)
    : QMainWindow(parent), netLibraryFile(libraryFile)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Setup"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    // The designed size and place; the program shows the window maximized.
    setGeometry(305, 77, 873, 751);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setAutoFillBackground(true);
    client->setPalette(white);
    setCentralWidget(client);

    BuildMenu();

    BoardImage1 = new TBoardImage(client);
    BoardImage1->setObjectName(QStringLiteral("BoardImage1"));
    // The highlight bounds are pixels of this 600 by 536 area, so the control keeps a fixed size
    // and stretches the picture to it, whatever dimensions the photograph has.
    BoardImage1->SetAutoSize(false);
    BoardImage1->setGeometry(142, 80, 600, 536);
    BoardImage1->SetStretch(true);
    BoardImage1->setAccessibleName(QStringLiteral("Board photograph"));
    BoardImage1->SetMenu(MainMenu1);
    TPicture photograph;
    photograph.SetGraphic(boardPhotograph());
    BoardImage1->SetPicture(photograph);

    BuildBoardDescription(*this);
    connect(ConnectButton, &QPushButton::clicked, this, &TMainForm::ConnectButtonClick);
    connect(ChangeNetButton, &QPushButton::clicked, this, &TMainForm::ChangeNetButtonClick);

    SetSup = new TSetupSupporter(this);
    SetSup->setObjectName(QStringLiteral("SetSup"));
    TSetupSupporter::ApplySettingsProductValues(*SetSup);

    session.OnProgress = [this](const QString& text) { ShowNetStatus(text); };
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildMenu()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Menus stay inside the window so the highlight menus find them by caption.
    MainMenu1->setNativeMenuBar(false);

    File1 = new QMenu(QStringLiteral("&File"), this);
    File1->setObjectName(QStringLiteral("File1"));
    Exit2 = new QAction(QStringLiteral("&Exit"), this);
    Exit2->setObjectName(QStringLiteral("Exit2"));
    connect(Exit2, &QAction::triggered, this, &TMainForm::Exit2Click);
    File1->addAction(Exit2);
    MainMenu1->addMenu(File1);

    Help1 = new QMenu(QStringLiteral("&Help"), this);
    Help1->setObjectName(QStringLiteral("Help1"));
    Howtousethisprogram1 = new QAction(QStringLiteral("H&ow to use this program"), this);
    Howtousethisprogram1->setObjectName(QStringLiteral("Howtousethisprogram1"));
    connect(Howtousethisprogram1, &QAction::triggered, this, &TMainForm::Howtousethisprogram1Click);
    TechnicalSupport1 = new QAction(QStringLiteral("&Technical Support"), this);
    TechnicalSupport1->setObjectName(QStringLiteral("TechnicalSupport1"));
    connect(TechnicalSupport1, &QAction::triggered, this, &TMainForm::TechnicalSupport1Click);
    Help1->addAction(Howtousethisprogram1);
    Help1->addAction(TechnicalSupport1);
    MainMenu1->addMenu(Help1);
}

void TMainForm::FormCreate()
{
    // The one-shot start-up step waits for the first paint of the window.
    idleRegistered = true;
    // Both widgets are watched because each gets its own paint events; whichever paints first
    // starts the step.
    installEventFilter(this);
    centralWidget()->installEventFilter(this);
    BindNetLibrary();
}

// Decides once, at start-up, whether the network panel is usable. On failure the session gets no
// entries and Connect goes off, and nothing in this class tries the bind again or turns the button
// back on.
void TMainForm::BindNetLibrary()
{
    if (netLibrary.Bind(netLibraryFile)) {
        session.SetEntries(netLibrary.Entries());
        IPPanel->SetLines(networkInstructions());
    } else {
        IPPanel->SetLines({QStringLiteral("Once drivers are installed and a device is plugged in, "
                                          "you can connect to it and change its network "
                                          "settings here.")});
        ConnectButton->setEnabled(false);
    }
}

// Several paints can arrive before the queued call runs, and idleQueued keeps them from queuing it
// again. The event is always handed to the base class, so watching does not hold back the
// painting.
bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && idleRegistered && !idleQueued &&
        (watched == this || watched == centralWidget())) {
        // Queued, so that it runs once the paint is done and the loop is idle.
        idleQueued = true;
        QMetaObject::invokeMethod(this, &TMainForm::StartupIdle, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::StartupIdle()
{
    if (!idleRegistered)
        return;
    // Disarmed before the long work below, so that events handled during BuildForms cannot start
    // the step a second time.
    idleRegistered = false;
    removeEventFilter(this);
    centralWidget()->removeEventFilter(this);
    // Set before BuildForms, so true means that the step was reached, not that the forms were
    // built.
    startupDone = true;
    // An error from here on reaches the error report; the closing lines then stay out.
    SetSup->BuildForms();
    AppendHelpClosingLines();
}

// Adds two blank lines in either case, and a third line with the notice when the library was not
// bound.
void TMainForm::AppendHelpClosingLines()
{
    QStringList lines{QString(), QString()};
    if (!netLibrary.Bound())
        lines.append(TNetLibrary::PlatformFileName() +
                     QStringLiteral(" was not found; it's needed to configure the IP address "
                                    "in this setup program, and to run the sample."));
    SetSup->AppendHelpLines(lines);
}

void TMainForm::Exit2Click()
{
    // This leads to closeEvent, so the menu command and the window's own close button end the
    // program the same way.
    close();
}

// Before the start-up step has built the windows the Help commands do nothing.
void TMainForm::Howtousethisprogram1Click()
{
    if (THelpForm* help = SetSup->HelpForm())
        help->setVisible(true);
}

void TMainForm::TechnicalSupport1Click()
{
    if (TTechForm* tech = SetSup->TechForm())
        tech->setVisible(true);
}

void TMainForm::ShowNetStatus(const QString& text)
{
    // Connect and Change only run inside the popup, so the memo exists; the
    // text is repainted at once because the next library call blocks.
    QPlainTextEdit* memo = IPPanel->Memo();
    // Without a memo the text is dropped; it is not kept for a later popup.
    if (!memo)
        return;
    memo->setPlainText(text);
    // QPlainTextEdit draws its text on the viewport, so that is the widget to repaint.
    memo->viewport()->repaint();
    // The cast gives null unless the memo sits inside a popup; the text is then set but not
    // announced.
    if (auto* popup = qobject_cast<TPopupForm*>(memo->window()))
        AnnounceStatus(popup->PopupStatus(), text);
}

void TMainForm::ConnectButtonClick()
{
    if (!netLibrary.Bound())
        return;
    // Off before the attempt and then set from the result, so a failed reconnect cannot leave
    // Change enabled from an earlier success.
    ChangeNetButton->setEnabled(false);
    const TSessionResult result = session.ConnectForSetup(IPEdit->text());
    ShowNetStatus(result.Text);
    ChangeNetButton->setEnabled(result.Ok());
}

void TMainForm::ChangeNetButtonClick()
{
    if (!netLibrary.Bound() || !session.Connected())
        return;
    const TSessionResult result =
        session.ChangeNetworking(IPEdit->text(), SubnetEdit->text(), GatewayEdit->text());
    ShowNetStatus(result.Text);
    // After a success Change stays off until the next good connect. After a failure it remains
    // enabled, so the user can correct the values and send them again.
    if (result.Ok())
        ChangeNetButton->setEnabled(false);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The program ends with its main window, whatever other windows are open.
    QCoreApplication::quit();
}
