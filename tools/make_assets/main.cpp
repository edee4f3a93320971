// make_assets OUTPUT_FOLDER
// Draws the board photograph, the power jack symbol and the two level
// pictures and writes them into OUTPUT_FOLDER, and the application icons
// into OUTPUT_FOLDER/icons/hicolor. Deterministic: the same fonts
// give the same bytes.
#include "app_icons.h"
#include "board_photo.h"
#include "image_writers.h"
#include "small_pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    // Fonts need a platform plugin; no display is wanted.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "usage: make_assets OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir out(args.at(1));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        err << "cannot create " << out.path() << "\n";
        return 1;
    }

    QString error;
    bool ok = WriteProgressiveJpeg(RenderBoardPhoto(), out.filePath("board.jpg"), 90, &error) &&
              WriteGreyIndexedBmp(DrawPowerJackSymbol(), out.filePath("power_jack.bmp"), &error);
    if (ok) {
        const QString off = out.filePath("level_off.png"), on = out.filePath("level_on.png");
        ok = DrawLevelPicture(false).save(off, "PNG") && DrawLevelPicture(true).save(on, "PNG");
        if (!ok)
            error = "cannot write " + off + " or " + on;
    }
    if (ok)
        ok = WriteAppIcons(out.filePath("icons"), &error);
    if (!ok) {
        err << error << "\n";
        return 1;
    }
    return 0;
}
