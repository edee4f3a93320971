#include "assign_dialog.h"

#include "alert_label.h"
#include "background_task.h"
#include "net_parse.h"
#include "row_text.h"
#include "settings_check.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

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
    CheckLabel = new TAlertLabel(this);
    CheckLabel->setWordWrap(true);
    // The device's MAC can be copied from it. Not by keyboard: a label that
    // takes the focus would get it when Assign turns off, all its text selected.
    CheckLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CheckLabel->hide();
    layout->addWidget(CheckLabel);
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

void TAssignDialog::SetChecker(TChecker check, const QHash<uint32_t, QString>& listed,
                               TNextSuggestion next)
{
    checker = std::move(check);
    listedBoards = listed;
    nextSuggestion = std::move(next);
    if (task == nullptr) {
        task = new TBackgroundTask(this);
        // Asked once typing pauses, not for every part of an address on the way.
        typingPause = new QTimer(this);
        typingPause->setSingleShot(true);
        typingPause->setInterval(300);
        connect(typingPause, &QTimer::timeout, this, &TAssignDialog::CheckAddress);
        connect(IPEdit, &QLineEdit::textEdited, this, [this] {
            typed = true;
            cleared = false;
            Buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
            typingPause->start();
        });
    }
    CheckAddress();
}

bool TAssignDialog::Cleared() const
{
    return checker == nullptr || cleared;
}

void TAssignDialog::CheckAddress()
{
    cleared = false;
    QPushButton* assign = Buttons->button(QDialogButtonBox::Ok);
    uint32_t ip = 0;
    if (vcn_parse_ipv4(IPEdit->text().trimmed().toLatin1().constData(), &ip) != 0) {
        // Not an address yet: Assign says what is wrong with it.
        CheckLabel->hide();
        assign->setEnabled(true);
        return;
    }
    const TAddressVerdict listed = ListedVerdict(ip, listedBoards);
    if (!listed.Allowed) {
        Checked(ip, {});
        return;
    }
    assign->setEnabled(false);
    CheckLabel->setText(QStringLiteral("Checking whether %1 is free...").arg(Ipv4Text(ip)));
    CheckLabel->setStyleSheet(QString());
    CheckLabel->show();
    if (task->Running())
        return; // checked again when the running check ends
    auto answer = std::make_shared<TAddressAnswer>();
    task->Start([check = checker, text = Ipv4Text(ip), answer] { *answer = check(text); },
                [this, ip, answer] {
                    uint32_t now = 0;
                    if (vcn_parse_ipv4(IPEdit->text().trimmed().toLatin1().constData(), &now) !=
                            0 ||
                        now != ip) {
                        CheckAddress(); // typed on meanwhile
                        return;
                    }
                    Checked(ip, *answer);
                });
}

void TAssignDialog::Checked(uint32_t ip, const TAddressAnswer& answer)
{
    TAddressVerdict verdict = ListedVerdict(ip, listedBoards);
    if (verdict.Allowed)
        verdict = AnswerVerdict(ip, answer, listedBoards);
    // A suggestion someone has gives way to the next one; the person's own
    // address stays, with the reason.
    if (!verdict.Allowed && !typed && nextSuggestion) {
        refused.insert(ip);
        const uint32_t next = refused.size() < 64 ? nextSuggestion(refused) : 0;
        if (next != 0) {
            IPEdit->setText(Ipv4Text(next));
            IPEdit->selectAll();
            CheckAddress();
            return;
        }
    }
    ShowVerdict(verdict);
    cleared = verdict.Allowed;
    emit CheckFinished();
}

void TAssignDialog::ShowVerdict(const TAddressVerdict& verdict)
{
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(verdict.Allowed);
    CheckLabel->setStyleSheet(verdict.Allowed ? QString() : QStringLiteral("color: #b02020"));
    if (!verdict.Allowed && !verdict.Text.isEmpty()) {
        CheckLabel->ShowAlert(verdict.Text); // a refusal is heard, not only seen
    } else {
        CheckLabel->setText(verdict.Text);
        CheckLabel->setVisible(!verdict.Text.isEmpty());
    }
    adjustSize(); // room for the whole sentence
}

void TAssignDialog::accept()
{
    const QString problem = SettingsProblem(IPEdit->text().trimmed(), MaskEdit->text().trimmed(),
                                            GatewayEdit->text().trimmed());
    if (!problem.isEmpty()) {
        ProblemLabel->ShowAlert(problem);
        return;
    }
    ProblemLabel->hide();
    // Not before the address was checked and found free.
    if (!Cleared())
        return;
    QDialog::accept();
}
