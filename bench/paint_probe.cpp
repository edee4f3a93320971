#include "paint_probe.h"

#include "board_highlight.h"
#include "board_image.h"
#include "guide_application.h"
#include "jpeg_image.h"
#include "main_form.h"
#include "sample_stats.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

// Notes the first paint event of one widget.
class TPaintSpy : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Processes events until the watched widget painted and the batch that
// painted it (the whole window's sync and flush) is done.
void WaitForFirstPaint(QWidget* watched)
{
    TPaintSpy spy;
    watched->installEventFilter(&spy);
    while (!spy.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    watched->removeEventFilter(&spy);
}

void ShowLikeTheProgram(QWidget* window)
{
    // As settings' main(): without a window manager, maximize by geometry.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->setGeometry(screen->availableGeometry());
    window->showMaximized();
}

} // namespace

int RunPaintProbe(int argc, char** argv, const char* mode)
{
    if (strcmp(mode, "baseline") == 0) {
        QApplication app(argc, argv);
        printf("app %.0f\n", NowMicroseconds());
        QWidget window;
        QLabel* picture = new QLabel(&window);
        QFile file(QStringLiteral(":/assets/board.jpg"));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        picture->setPixmap(QPixmap::fromImage(DecodeJpeg(file.readAll())));
        picture->adjustSize();
        printf("window %.0f\n", NowMicroseconds());
        ShowLikeTheProgram(&window);
        WaitForFirstPaint(picture);
        printf("painted %.0f\n", NowMicroseconds());
        return 0;
    }

    TGuideApplication app(argc, argv);
    TGuideApplication::setApplicationName(QStringLiteral("Settings"));
    printf("app %.0f\n", NowMicroseconds());
    TMainForm form;
    printf("window %.0f\n", NowMicroseconds());
    ShowLikeTheProgram(&form);
    WaitForFirstPaint(form.BoardImage1);
    printf("painted %.0f\n", NowMicroseconds());
    if (strcmp(mode, "settings-images") != 0)
        return 0;

    const QList<TBoardHighlight*> highlights = {
        form.PowerHighlight0, form.PowerHighlight1, form.IPHighlight,  form.ETHHighlight,
        form.LedHighlight,    form.MolexHighlight,  form.DataHighlight};
    for (TBoardHighlight* highlight : highlights)
        if (!highlight->ImagesMade())
            return 2; // the first paint did not reach every circle
    for (int round = 0; round < 50; ++round) {
        const double start = NowMicroseconds();
        for (TBoardHighlight* highlight : highlights)
            highlight->MakeImages();
        printf("images %.1f\n", NowMicroseconds() - start);
    }
    return 0;
}
