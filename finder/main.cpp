#include "finder_window.h"
#include "vcethw_finder_library.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvq-finder"));
    QApplication::setDesktopFileName(QStringLiteral("org.kvq7720.Finder"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.kvq7720.Finder"),
                                                 QIcon(QStringLiteral(":/finder/finder.svg"))));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds the KVQ-7720 boards on every network interface by broadcast, gives "
                       "one an address, and opens it in settings or outpad."));
    parser.addHelpOption();
    parser.process(app);

    TVcethwFinderLibrary library;
    TFinderWindow window(&library);
    window.show();
    window.Find();
    return app.exec();
}
