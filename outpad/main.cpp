#include "guide_application.h"
#include "main_unit.h"

int main(int argc, char** argv)
{
    PreferXDisplay();
    TGuideApplication app(argc, argv);
    TGuideApplication::setApplicationName(QStringLiteral("Outpad"));
    TForm1 form;
    form.show();
    return app.exec();
}
