#pragma once

#include "address_check_text.h"
#include "address_suggestion.h"
#include "alert_label.h"

#include <QDialog>
#include <QHash>
#include <QSet>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTimer;
class TBackgroundTask;

// New settings for one board, prefilled with a suggestion. OK is taken only
// when the texts pass the library's checks; otherwise the reason shows under
// the fields and the dialog stays open. With a checker, every address is
// also asked about on the network first: Assign waits for the answer and
// stays off for an address that a device or this computer has.
class TAssignDialog : public QDialog
{
    Q_OBJECT
public:
    TAssignDialog(const QString& mac, const QString& currentIp, const TSuggestedSettings& suggested,
                  QWidget* parent = nullptr);

    QLineEdit* IPEdit = nullptr;
    QLineEdit* MaskEdit = nullptr;
    QLineEdit* GatewayEdit = nullptr;
    TAlertLabel* ProblemLabel = nullptr;
    QDialogButtonBox* Buttons = nullptr;
    TAlertLabel* CheckLabel = nullptr; // what the check of the address says

    // Runs on a worker thread, up to about a second.
    using TChecker = std::function<TAddressAnswer(const QString& ip)>;
    // The next address to suggest, skipping those found in use; 0 none.
    using TNextSuggestion = std::function<uint32_t(const QSet<uint32_t>& skip)>;
    // Starts checking the address shown. listed: the other boards of the
    // list (address to MAC). A suggestion found in use gives way to `next`
    // until the person types an address.
    void SetChecker(TChecker checker, const QHash<uint32_t, QString>& listed, TNextSuggestion next);
    // The address shown was checked and may be given.
    bool Cleared() const;

    void accept() override;

signals:
    void CheckFinished();

private:
    void CheckAddress();
    void Checked(uint32_t ip, const TAddressAnswer& answer);
    void ShowVerdict(const TAddressVerdict& verdict);

    TChecker checker;
    TNextSuggestion nextSuggestion;
    QHash<uint32_t, QString> listedBoards;
    TBackgroundTask* task = nullptr;
    QTimer* typingPause = nullptr;
    QSet<uint32_t> refused;
    bool typed = false;
    bool cleared = false;
};
