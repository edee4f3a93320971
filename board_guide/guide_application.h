#pragma once

#include <QApplication>

#include <exception>

// The application's standard error report: an error that escapes a handler is
// shown in a message box with its text, and the program goes on.
void ReportError(const std::exception& error);

// Runs a handler and hands any error it raises to ReportError.
template <typename F> void RunReportingErrors(F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ReportError(e);
    }
}

// Makes the Windows fonts that the windows are laid out for available where
// the system has free versions of them; without them Qt falls back. On scaled
// screens a scalable font of the same logical size stands in for the
// bitmap-only "MS Sans Serif".
void LoadWindowsFonts();

// The windows place themselves (the popups, the help window), which a Wayland
// compositor does not allow: unless the user chose a platform
// (QT_QPA_PLATFORM), run through X (XWayland) when an X display is there.
// Call before the application object exists.
void PreferXDisplay();

class TGuideApplication : public QApplication
{
public:
    TGuideApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
