#include "guide_application.h"

#include "message_box.h"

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

TGuideApplication::TGuideApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuideApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportError(e);
        return false;
    }
}
