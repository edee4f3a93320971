#include "finder_window.h"

#include "address_suggestion.h"
#include "assign_dialog.h"
#include "background_task.h"
#include "board_model.h"
#include "copy_text.h"
#include "finder_library.h"
#include "message_box.h"
#include "net_parse.h"
#include "outputs_delegate.h"
#include "reachability.h"
#include "row_text.h"
#include "status_announcement.h"
#include "status_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

namespace
{

QString DefaultLocate(const TProgramNames& names)
{
    const QStringList path =
        QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return FindProgram(names, QCoreApplication::applicationDirPath(), path,
                       [](const QString& file) {
                           const QFileInfo info(file);
                           return info.isFile() && info.isExecutable();
                       });
}

// Distinct interfaces the boards were heard on.
int InterfacesHeard(const TBoardModel& model)
{
    QSet<int> heard;
    for (int row = 0; row < model.rowCount(); ++row)
        heard.insert(model.Reachability(row).Interface);
    return static_cast<int>(heard.size());
}

// A version-2 board tells whether its setup window is open; an assign
// outside it can only fail.
bool SetupClosed(const VCN_BoardInfo& board)
{
    return board.version >= 2 && (board.status & VCN_STATUS_SETUP_OPEN) == 0;
}

const char* const SetupClosedText = "The board's setup window is closed: switch it off and on "
                                    "again, then assign within 10 minutes.";

// Whether settings or outpad could connect: the board is in this
// computer's subnet, or both have a gateway to route through.
bool Routable(const VCN_BoardInfo& board, const TReach& reach,
              const QList<THostInterface>& interfaces)
{
    if (reach.Reachable)
        return true;
    const bool computerGateway =
        std::any_of(interfaces.begin(), interfaces.end(),
                    [](const THostInterface& i) { return i.Gateway != 0; });
    return board.gateway != 0 && computerGateway;
}

QString NoRouteText(const VCN_BoardInfo& board)
{
    return QStringLiteral("The board at %1 is on another subnet and this computer has no route "
                          "to it: give it an address in this computer's subnet with Assign "
                          "address first.")
        .arg(Ipv4Text(board.ip));
}

} // namespace

TFinderWindow::TFinderWindow(TFinderLibrary* finderLibrary, QWidget* parent)
    : QMainWindow(parent), library(finderLibrary)
{
    setWindowTitle(QStringLiteral("KVQ-7720 Finder"));
    task = new TBackgroundTask(this);
    dialogRunner = [](TAssignDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    startProgram = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    locate = DefaultLocate;

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Model = new TBoardModel(this);
    Proxy = new QSortFilterProxyModel(this);
    Proxy->setSourceModel(Model);
    Proxy->setSortRole(TBoardModel::SortRole);
    Table = new QTableView(central);
    Table->setModel(Proxy);
    Table->setSortingEnabled(true);
    Table->sortByColumn(TBoardModel::IpColumn, Qt::AscendingOrder);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the buttons; the arrows move between rows.
    Table->setTabKeyNavigation(false);
    Table->setItemDelegateForColumn(TBoardModel::OutputsColumn, new TOutputsDelegate(Table));
    Table->verticalHeader()->hide();
    // Widths are worked out once per find, from the first rows, rather than on
    // every change of every row: a thousand rows fill at once, and a person can
    // still drag a column wider.
    Table->horizontalHeader()->setResizeContentsPrecision(200);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->installEventFilter(this);
    layout->addWidget(Table);

    auto* buttons = new QHBoxLayout;
    AssignButton = new QPushButton(QStringLiteral("&Assign address..."), central);
    SettingsButton = new QPushButton(QStringLiteral("Open in &settings"), central);
    OutpadButton = new QPushButton(QStringLiteral("Open in &outpad"), central);
    FindButton = new QPushButton(QStringLiteral("&Find (F5)"), central);
    buttons->addWidget(AssignButton);
    buttons->addWidget(SettingsButton);
    buttons->addWidget(OutpadButton);
    buttons->addStretch();
    buttons->addWidget(FindButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    setTabOrder(Table, AssignButton);
    setTabOrder(AssignButton, SettingsButton);
    setTabOrder(SettingsButton, OutpadButton);
    setTabOrder(OutpadButton, FindButton);

    StatusLabel = new QLabel(this);
    BusyBar = new QProgressBar(this);
    BusyBar->setRange(0, 0); // no end known: a moving bar
    BusyBar->setMaximumWidth(120);
    BusyBar->hide();
    BusyBar->setAccessibleName(QStringLiteral("Busy"));
    statusBar()->addWidget(StatusLabel, 1);
    statusBar()->addPermanentWidget(BusyBar);
    // A passing message (a copy) stands over the status line until it clears.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        AnnounceStatus(statusBar(), message.isEmpty() ? StatusLabel->text() : message);
    });

    FindAction = new QAction(QStringLiteral("Find"), this);
    FindAction->setShortcut(Qt::Key_F5);
    CopyAction = new QAction(QStringLiteral("Copy"), this);
    CopyAction->setShortcut(QKeySequence::Copy);
    addAction(FindAction);
    addAction(CopyAction);
    connect(FindAction, &QAction::triggered, this, &TFinderWindow::Find);
    connect(CopyAction, &QAction::triggered, this, &TFinderWindow::CopySelection);
    connect(FindButton, &QPushButton::clicked, this, &TFinderWindow::Find);
    connect(AssignButton, &QPushButton::clicked, this, &TFinderWindow::AssignSelected);
    connect(SettingsButton, &QPushButton::clicked, this, &TFinderWindow::OpenInSettings);
    connect(OutpadButton, &QPushButton::clicked, this, &TFinderWindow::OpenInOutpad);
    connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TFinderWindow::UpdateButtons);
    connect(Table->selectionModel(), &QItemSelectionModel::selectionChanged, statusBar(),
            &QStatusBar::clearMessage);
    connect(Model, &QAbstractItemModel::modelReset, this, &TFinderWindow::UpdateButtons);
    // A board given an address may now be reachable, or sort elsewhere.
    connect(Model, &QAbstractItemModel::dataChanged, this, &TFinderWindow::UpdateButtons);
    connect(Proxy, &QAbstractItemModel::layoutChanged, this, &TFinderWindow::UpdateButtons);
    resize(1020, 400);
    UpdateButtons();
}

TFinderWindow::~TFinderWindow()
{
    // Waits for a find or assign still running, before anything it reports to goes;
    // the children then go without calling back into this half-destroyed window.
    delete task;
    task = nullptr;
    disconnect(Table->selectionModel(), nullptr, this, nullptr);
    disconnect(Model, nullptr, this, nullptr);
    disconnect(Proxy, nullptr, this, nullptr);
}

bool TFinderWindow::Busy() const
{
    return task->Running();
}

bool TFinderWindow::Find()
{
    if (task->Running())
        return false;
    struct TOutcome {
        std::vector<VCN_BoardInfo> Boards;
        QList<THostInterface> Interfaces;
        uint32_t Code = 0;
        qint64 ElapsedMs = 0;
    };
    auto outcome = std::make_shared<TOutcome>();
    ShowStatus(QStringLiteral("Searching on every interface..."));
    task->Start(
        [finder = library, outcome] {
            QElapsedTimer clock;
            clock.start();
            outcome->Interfaces = finder->Interfaces();
            outcome->Code = finder->Discover(&outcome->Boards);
            outcome->ElapsedMs = clock.elapsed();
        },
        [this, outcome] {
            const int searched = static_cast<int>(outcome->Interfaces.size());
            Model->SetBoards(std::move(outcome->Boards), std::move(outcome->Interfaces));
            Table->resizeColumnsToContents();
            const int boards = Model->rowCount();
            ShowStatus(FindStatusText(outcome->Code, boards,
                                      boards == 0 ? searched : InterfacesHeard(*Model),
                                      outcome->ElapsedMs));
            SetBusy(false);
            if (Model->rowCount() > 0 && !Table->currentIndex().isValid())
                Table->setCurrentIndex(Proxy->index(0, 0));
            emit FindFinished();
        });
    SetBusy(true);
    return true;
}

int TFinderWindow::SelectedRow() const
{
    const QModelIndex current = Table->currentIndex();
    return current.isValid() ? Proxy->mapToSource(current).row() : -1;
}

void TFinderWindow::SetBusy(bool busy)
{
    BusyBar->setVisible(busy);
    UpdateButtons();
}

void TFinderWindow::ShowStatus(const QString& text)
{
    StatusLabel->setText(text);
    AnnounceStatus(statusBar(), text);
}

void TFinderWindow::UpdateButtons()
{
    const bool idle = task == nullptr || !task->Running();
    const int row = SelectedRow();
    const bool selected = row >= 0;
    FindButton->setEnabled(idle);
    FindAction->setEnabled(idle);
    // What cannot work is off, and its tooltip says what to do.
    const bool closed = selected && SetupClosed(Model->Board(row));
    AssignButton->setEnabled(idle && selected && !closed);
    AssignButton->setToolTip(closed ? QString::fromLatin1(SetupClosedText) : QString());
    const bool routable =
        !selected || Routable(Model->Board(row), Model->Reachability(row), Model->Interfaces());
    const QString noRoute = routable ? QString() : NoRouteText(Model->Board(row));
    for (QPushButton* open : {SettingsButton, OutpadButton}) {
        open->setEnabled(selected && routable);
        open->setToolTip(noRoute);
    }
}

void TFinderWindow::AssignSelected()
{
    const int row = SelectedRow();
    if (row < 0 || task->Running())
        return;
    const VCN_BoardInfo board = Model->Board(row);
    if (SetupClosed(board)) {
        ShowStatus(QString::fromLatin1(SetupClosedText));
        return;
    }
    const QString mac = MacText(board.mac);
    // The other boards of the list: their addresses are taken.
    QHash<uint32_t, QString> listed;
    for (int r = 0; r < Model->rowCount(); ++r) {
        const VCN_BoardInfo& other = Model->Board(r);
        if (!std::equal(board.mac, board.mac + 6, other.mac))
            listed.insert(other.ip, MacText(other.mac));
    }
    const int heard = Model->Reachability(row).Interface;
    TSuggestedSettings suggested;
    TAssignDialog::TNextSuggestion next;
    if (heard >= 0) {
        const THostInterface host = Model->Interfaces().at(heard);
        const std::vector<uint32_t> used = Model->UsedAddresses();
        suggested = SuggestSettings(host, used);
        next = [host, used](const QSet<uint32_t>& skip) {
            std::vector<uint32_t> taken(used);
            taken.insert(taken.end(), skip.begin(), skip.end());
            return SuggestAddress(host, taken);
        };
    } else {
        suggested = {Ipv4Text(board.ip), Ipv4Text(board.mask), Ipv4Text(board.gateway)};
    }
    TAssignDialog dialog(mac, Ipv4Text(board.ip), suggested, this);
    std::array<uint8_t, 6> keeper;
    std::copy(board.mac, board.mac + 6, keeper.begin());
    dialog.SetChecker([finder = library, keeper](
                          const QString& ip) { return finder->CheckAddress(ip, keeper.data()); },
                      listed, next);
    if (!dialogRunner(dialog))
        return;
    const QString ip = dialog.IPEdit->text().trimmed();
    const QString mask = dialog.MaskEdit->text().trimmed();
    const QString gateway = dialog.GatewayEdit->text().trimmed();
    // Checked here when the dialog did not finish its check.
    const bool check = !dialog.Cleared();
    auto code = std::make_shared<uint32_t>(0);
    auto refusal = std::make_shared<QString>();
    ShowStatus(QStringLiteral("Assigning %1 to %2...").arg(ip, mac));
    task->Start(
        [finder = library, board, ip, mask, gateway, code, check, listed, refusal] {
            if (check) {
                uint32_t address = 0;
                vcn_parse_ipv4(ip.toLatin1().constData(), &address);
                TAddressVerdict verdict = ListedVerdict(address, listed);
                if (verdict.Allowed)
                    verdict = AnswerVerdict(address, finder->CheckAddress(ip, board.mac), listed);
                if (!verdict.Allowed) {
                    *code = EADDRINUSE;
                    *refusal = verdict.Text;
                    return;
                }
            }
            *code = finder->Assign(board.mac, ip, mask, gateway);
        },
        [this, board, ip, mask, gateway, mac, code, refusal] {
            SetBusy(false);
            QString text = refusal->isEmpty() ? AssignResultText(*code, mac, ip) : *refusal;
            if (*code == 0) {
                // The row is found again by MAC: a sort may have moved it.
                for (int r = 0; r < Model->rowCount(); ++r) {
                    if (std::equal(board.mac, board.mac + 6, Model->Board(r).mac) &&
                        Model->Board(r).ip == board.ip) {
                        uint32_t newIp = 0, newMask = 0, newGateway = 0;
                        vcn_parse_network(ip.toLatin1().constData(), mask.toLatin1().constData(),
                                          gateway.toLatin1().constData(), &newIp, &newMask,
                                          &newGateway);
                        Model->SetAddress(r, newIp, newMask, newGateway);
                        if (Model->Reachability(r).Reachable)
                            text += QStringLiteral(" This computer can reach it now.");
                        break;
                    }
                }
            }
            ShowStatus(text);
            TMessageBoxRequest request;
            request.Parent = this;
            request.Title = *code == 0 ? QStringLiteral("Address assigned")
                                       : QStringLiteral("Address not assigned");
            request.Text = text;
            request.Icon = *code == 0 ? QMessageBox::Information : QMessageBox::Warning;
            ShowMessageBox(request);
            emit AssignFinished();
        });
    SetBusy(true);
}

void TFinderWindow::Open(const TProgramNames& names, const QStringList& arguments)
{
    const QString program = locate(names);
    QString problem;
    if (program.isEmpty())
        problem = QStringLiteral("%1 was not found next to the finder or on the PATH.")
                      .arg(names.Installed);
    else if (!startProgram(program, arguments))
        problem = QStringLiteral("%1 could not be started.").arg(program);
    if (problem.isEmpty()) {
        ShowStatus(QStringLiteral("Started %1.").arg(QFileInfo(program).fileName()));
        return;
    }
    TMessageBoxRequest request;
    request.Parent = this;
    request.Title = QStringLiteral("Open");
    request.Text = problem;
    request.Icon = QMessageBox::Warning;
    ShowMessageBox(request);
}

bool TFinderWindow::RefuseUnroutable(int row)
{
    const VCN_BoardInfo& board = Model->Board(row);
    if (Routable(board, Model->Reachability(row), Model->Interfaces()))
        return false;
    TMessageBoxRequest request;
    request.Parent = this;
    request.Title = QStringLiteral("Open");
    request.Text = NoRouteText(board);
    request.Icon = QMessageBox::Warning;
    ShowMessageBox(request);
    return true;
}

void TFinderWindow::OpenInSettings()
{
    const int row = SelectedRow();
    if (row < 0 || RefuseUnroutable(row))
        return;
    const VCN_BoardInfo& board = Model->Board(row);
    Open({QStringLiteral("kvq-settings"), QStringLiteral("settings")},
         SettingsArguments(Ipv4Text(board.ip), Ipv4Text(board.mask), Ipv4Text(board.gateway)));
}

void TFinderWindow::OpenInOutpad()
{
    const int row = SelectedRow();
    if (row < 0 || RefuseUnroutable(row))
        return;
    Open({QStringLiteral("kvq-outpad"), QStringLiteral("outpad")},
         OutpadArguments(Ipv4Text(Model->Board(row).ip)));
}

void TFinderWindow::CopySelection()
{
    QList<int> rows;
    for (const QModelIndex& index : Table->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end()); // as the table shows them
    QList<QStringList> texts;
    for (int row : rows)
        texts << Model->RowTexts(Proxy->mapToSource(Proxy->index(row, 0)).row());
    if (texts.isEmpty())
        return;
    QApplication::clipboard()->setText(CopyText(TBoardModel::HeaderTexts(), texts));
    // Over the find's words until the selection changes, which then show again.
    statusBar()->showMessage(QStringLiteral("Copied %1.")
                                 .arg(texts.size() == 1
                                          ? QStringLiteral("1 row")
                                          : QStringLiteral("%1 rows").arg(texts.size())));
}

bool TFinderWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            AssignSelected();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
