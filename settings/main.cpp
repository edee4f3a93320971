#include "guide_application.h"
#include "main_form.h"
#include "network_start.h"

#include <QScreen>

int main(int argc, char** argv)
{
    // Before the application object: that needs a display, the options do not.
    TStartOptions options;
    if (const int status = ReadStartOptions(argc, argv, true, &options); status >= 0)
        return status;
    PreferXDisplay();
    TGuideApplication app(argc, argv);
    TGuideApplication::setApplicationName(QStringLiteral("Settings"));
    TMainForm form;
    // Only the texts a person would type; Connect and Change stay theirs.
    FillNetworkTexts(form, options);
    // Without a window manager showMaximized() alone keeps the designed size.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.setGeometry(screen->availableGeometry());
    form.showMaximized();
    return app.exec();
}
