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
// the system has free versions of them; without them Qt falls back.
void LoadWindowsFonts();

class TGuideApplication : public QApplication {
public:
    TGuideApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
