#include "guide_application.h"
#include "main_form.h"
#include "start_options.h"

#include <QLineEdit>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    PreferXDisplay();
    TGuideApplication app(argc, argv);
    TGuideApplication::setApplicationName(QStringLiteral("Settings"));
    TStartOptions options;
    QString message;
    switch (ParseStartOptions(app.arguments(), true, &options, &message)) {
    case TStartParse::Help:
        std::fputs(qPrintable(message), stdout);
        return 0;
    case TStartParse::Error:
        std::fprintf(stderr, "settings: %s\n", qPrintable(message));
        return 2;
    case TStartParse::Run:
        break;
    }
    TMainForm form;
    // Only the texts a person would type; Connect and Change stay theirs.
    if (!options.Address.isEmpty())
        form.IPEdit->setText(options.Address);
    if (!options.Mask.isEmpty())
        form.SubnetEdit->setText(options.Mask);
    if (!options.Gateway.isEmpty())
        form.GatewayEdit->setText(options.Gateway);
    // Without a window manager showMaximized() alone keeps the designed size.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.setGeometry(screen->availableGeometry());
    form.showMaximized();
    return app.exec();
}
