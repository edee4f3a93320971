#include "assign_dialog.h"

#include "alert_label.h"
#include "settings_check.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TAssignDialog::TAssignDialog(const QString& mac, const QString& currentIp,
                             const TSuggestedSettings& suggested, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Assign address"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("New settings for the board %1 (now at %2). It takes them only while its "
                       "setup window is open.")
            .arg(mac, currentIp),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    IPEdit = new QLineEdit(suggested.Ip, this);
    MaskEdit = new QLineEdit(suggested.Mask, this);
    GatewayEdit = new QLineEdit(suggested.Gateway, this);
    IPEdit->setAccessibleName(QStringLiteral("IP address"));
    MaskEdit->setAccessibleName(QStringLiteral("Subnet mask"));
    GatewayEdit->setAccessibleName(QStringLiteral("Gateway"));
    form->addRow(QStringLiteral("&IP address:"), IPEdit);
    form->addRow(QStringLiteral("Subnet &mask:"), MaskEdit);
    form->addRow(QStringLiteral("&Gateway:"), GatewayEdit);
    layout->addLayout(form);
    ProblemLabel = new TAlertLabel(this);
    ProblemLabel->setWordWrap(true);
    ProblemLabel->setStyleSheet(QStringLiteral("color: #b02020"));
    ProblemLabel->hide();
    layout->addWidget(ProblemLabel);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Assign"));
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &TAssignDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TAssignDialog::reject);
    setTabOrder(IPEdit, MaskEdit);
    setTabOrder(MaskEdit, GatewayEdit);
    IPEdit->setFocus();
    IPEdit->selectAll();
}

void TAssignDialog::accept()
{
    const QString problem = SettingsProblem(IPEdit->text().trimmed(), MaskEdit->text().trimmed(),
                                            GatewayEdit->text().trimmed());
    if (!problem.isEmpty()) {
        ProblemLabel->ShowAlert(problem);
        return;
    }
    QDialog::accept();
}
