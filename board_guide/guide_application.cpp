#include "guide_application.h"

#include "message_box.h"

#include <QDir>
#include <QFontDatabase>

void ReportError(const std::exception& error)
{
    TMessageBoxRequest box;
    box.Parent = QApplication::activeWindow();
    box.Title = QApplication::applicationName();
    box.Text = QString::fromLocal8Bit(error.what());
    box.Icon = QMessageBox::Critical;
    box.Buttons = QMessageBox::Ok;
    ShowMessageBox(box);
}

TGuideApplication::TGuideApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    LoadWindowsFonts();
}

void LoadWindowsFonts()
{
    // The windows are laid out for "MS Sans Serif" and Tahoma; Debian's
    // fonts-wine has free fonts of those names, which fontconfig does not list.
    const QDir folder(QStringLiteral("/usr/share/wine/fonts"));
    bool sansSerif = false;
    for (const char* file : {"ms_sans_serif.ttf", "tahoma.ttf", "tahomabd.ttf"}) {
        const QString path = folder.filePath(QString::fromLatin1(file));
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            sansSerif = sansSerif || QByteArray(file) == "ms_sans_serif.ttf";
    }
    // Windows without a font of their own (the popups, the help windows) use
    // the same default as the windows they stand beside.
    if (sansSerif) {
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPixelSize(11);
        QApplication::setFont(font);
    }
}

bool TGuideApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportError(e);
        return false;
    }
}
