#include "address_start.h"
#include "guide_application.h"
#include "main_unit.h"

int main(int argc, char** argv)
{
    PreferXDisplay();
    TGuideApplication app(argc, argv);
    TGuideApplication::setApplicationName(QStringLiteral("Outpad"));
    TStartOptions options;
    if (const int status = ReadStartOptions(app.arguments(), false, &options); status >= 0)
        return status;
    TForm1 form;
    // Only the text a person would type; Connect stays theirs.
    FillAddressText(form, options);
    form.show();
    return app.exec();
}
