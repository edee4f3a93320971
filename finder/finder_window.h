#pragma once

#include "program_lookup.h"
#include "vcethw.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class TAssignDialog;
class TBackgroundTask;
class TBoardModel;
class TFinderLibrary;

// The finder's window: the boards of the last find, and what to do with the
// selected one. Finds and assigns run on a worker thread; the dialog, the
// program start and the program lookup go through seams that tests replace.
class TFinderWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Shows the dialog (modal) and tells whether it was accepted.
    using TDialogRunner = std::function<bool(TAssignDialog&)>;
    // Starts a program detached; false when it could not be started.
    using TLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
    // The program to start for these names, empty when not found.
    using TLocator = std::function<QString(const TProgramNames& names)>;

    explicit TFinderWindow(TFinderLibrary* library, QWidget* parent = nullptr);
    ~TFinderWindow() override;

    void SetDialogRunner(TDialogRunner runner) { dialogRunner = std::move(runner); }
    void SetLauncher(TLauncher launcher) { startProgram = std::move(launcher); }
    void SetLocator(TLocator locator) { locate = std::move(locator); }

    // Starts a find unless one or an assign runs; false then.
    bool Find();
    bool Busy() const;
    void AssignSelected();
    void OpenInSettings();
    void OpenInOutpad();
    void CopySelection();

    QTableView* Table = nullptr;
    QPushButton* FindButton = nullptr;
    QPushButton* AssignButton = nullptr;
    QPushButton* SettingsButton = nullptr;
    QPushButton* OutpadButton = nullptr;
    QProgressBar* BusyBar = nullptr;
    QLabel* StatusLabel = nullptr;
    QAction* FindAction = nullptr;
    QAction* CopyAction = nullptr;
    TBoardModel* Model = nullptr;
    QSortFilterProxyModel* Proxy = nullptr;

signals:
    void FindFinished();
    void AssignFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int SelectedRow() const; // model row of the current row, -1 none
    void SetBusy(bool busy);
    // The status line, announced to assistive technology as it changes.
    void ShowStatus(const QString& text);
    void UpdateButtons();
    void Open(const TProgramNames& names, const QStringList& arguments);
    // Says so, and true, when settings or outpad could not reach the board.
    bool RefuseUnroutable(int row);

    TFinderLibrary* library;
    TBackgroundTask* task = nullptr;
    TDialogRunner dialogRunner;
    TLauncher startProgram;
    TLocator locate;
};
