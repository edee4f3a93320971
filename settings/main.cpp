#include "guide_application.h"
#include "main_form.h"

#include <QScreen>

int main(int argc, char** argv)
{
    PreferXDisplay();
    TGuideApplication app(argc, argv);
    TGuideApplication::setApplicationName(QStringLiteral("Settings"));
    TMainForm form;
    // Without a window manager showMaximized() alone keeps the designed size.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.setGeometry(screen->availableGeometry());
    form.showMaximized();
    return app.exec();
}
