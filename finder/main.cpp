#include "finder_window.h"
#include "start_options.h"
#include "vcethw_finder_library.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    // Before the application object: that needs a display, the options do not.
    if (const int status = ReadPlainStartOptions(
            argc, argv,
            QStringLiteral("Finds the KVQ-7720 boards on every network interface by broadcast, "
                           "gives one an address, and opens it in settings or outpad."));
        status >= 0)
        return status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvq-finder"));
    QApplication::setDesktopFileName(QStringLiteral("org.kvq7720.Finder"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.kvq7720.Finder"),
                                                 QIcon(QStringLiteral(":/finder/finder.svg"))));

    TVcethwFinderLibrary library;
    TFinderWindow window(&library);
    window.show();
    window.Find();
    return app.exec();
}
