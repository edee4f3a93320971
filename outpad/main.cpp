#include "guide_application.h"
#include "main_unit.h"
#include "start_options.h"

#include <QLineEdit>

#include <cstdio>

int main(int argc, char** argv)
{
    PreferXDisplay();
    TGuideApplication app(argc, argv);
    TGuideApplication::setApplicationName(QStringLiteral("Outpad"));
    TStartOptions options;
    QString message;
    switch (ParseStartOptions(app.arguments(), false, &options, &message)) {
    case TStartParse::Help:
        std::fputs(qPrintable(message), stdout);
        return 0;
    case TStartParse::Error:
        std::fprintf(stderr, "outpad: %s\n", qPrintable(message));
        return 2;
    case TStartParse::Run:
        break;
    }
    TForm1 form;
    // Only the text a person would type; Connect stays theirs.
    if (!options.Address.isEmpty())
        form.IPEdit->setText(options.Address);
    form.show();
    return app.exec();
}
