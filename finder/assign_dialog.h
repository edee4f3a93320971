#pragma once

#include "address_suggestion.h"
#include "alert_label.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// New settings for one board, prefilled with a suggestion. OK is taken only
// when the texts pass the library's checks; otherwise the reason shows under
// the fields and the dialog stays open.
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

    void accept() override;
};
