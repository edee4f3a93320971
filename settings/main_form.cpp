#include "main_form.h"

#include "board_description.h"
#include "board_highlight.h"
#include "board_image.h"
#include "jpeg_image.h"
#include "picture.h"
#include "radio_panel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>

namespace {

QImage boardPhotograph()
{
    QFile file(QStringLiteral(":/assets/board.jpg"));
    return file.open(QIODevice::ReadOnly) ? DecodeJpeg(file.readAll()) : QImage();
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent)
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
    BoardImage1->SetAutoSize(false);
    BoardImage1->setGeometry(142, 80, 600, 536);
    BoardImage1->SetStretch(true);
    BoardImage1->SetMenu(MainMenu1);
    TPicture photograph;
    photograph.SetGraphic(boardPhotograph());
    BoardImage1->SetPicture(photograph);

    BuildBoardDescription(*this);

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
    connect(Howtousethisprogram1, &QAction::triggered, this,
            &TMainForm::Howtousethisprogram1Click);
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
    installEventFilter(this);
    centralWidget()->installEventFilter(this);
}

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
    idleRegistered = false;
    removeEventFilter(this);
    centralWidget()->removeEventFilter(this);
    startupDone = true;
}

void TMainForm::Exit2Click()
{
    close();
}

void TMainForm::Howtousethisprogram1Click()
{
}

void TMainForm::TechnicalSupport1Click()
{
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The program ends with its main window, whatever other windows are open.
    QCoreApplication::quit();
}
