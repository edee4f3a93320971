#include "guide_application.h"

#include "message_box.h"

#include <QDir>
#include <QFontDatabase>
#include <QScreen>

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

namespace
{

// True when some screen draws more than one device pixel per logical pixel
// (a scale factor, or a high-density screen).
bool ScaledScreens()
{
    for (const QScreen* screen : QGuiApplication::screens())
        if (!qFuzzyCompare(screen->devicePixelRatio(), 1.0))
            return true;
    return false;
}

} // namespace

void LoadWindowsFonts()
{
    // The windows are laid out for "MS Sans Serif" and Tahoma; Debian's
    // fonts-wine has free fonts of those names, which fontconfig does not list.
    // Its "MS Sans Serif" has bitmaps only, which are not scaled: on scaled
    // screens its name stands for the scalable Tahoma at the same logical size.
    const bool scaled = ScaledScreens();
    const QDir folder(QStringLiteral("/usr/share/wine/fonts"));
    bool sansSerif = false;
    for (const char* file : {"ms_sans_serif.ttf", "tahoma.ttf", "tahomabd.ttf"}) {
        const bool bitmapOnly = QByteArray(file) == "ms_sans_serif.ttf";
        if (scaled && bitmapOnly)
            continue;
        const QString path = folder.filePath(QString::fromLatin1(file));
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            sansSerif = sansSerif || bitmapOnly || scaled;
    }
    if (scaled)
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Tahoma"));
    // Windows without a font of their own (the popups, the help windows) use
    // the same default as the windows they stand beside.
    if (sansSerif) {
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPixelSize(11);
        QApplication::setFont(font);
    }
}

void PreferXDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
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
