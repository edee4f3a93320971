#include "address_start.h"
#include "guide_application.h"
#include "main_unit.h"

int main(int argc, char** argv)
{
    // Before the application object: that needs a display, the options do not.
    TStartOptions options;
    if (const int status = ReadStartOptions(argc, argv, false, &options); status >= 0)
        return status;
    PreferXDisplay();
    TGuideApplication app(argc, argv);
    TGuideApplication::setApplicationName(QStringLiteral("Outpad"));
    TForm1 form;
    // Only the text a person would type; Connect stays theirs.
    FillAddressText(form, options);
    form.show();
    return app.exec();
}
