#include "board_description.h"

#include "board_highlight.h"
#include "board_image.h"
#include "main_form.h"
#include "paint_box.h"
#include "power_terminal.h"
#include "radio_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <limits>

namespace {

struct HighlightRow {
    const char* name;
    QRect bounds;
    THighlightType type;
    const char* panel;
    const char* title;
};

// Photograph pixels; each circle lies over the part named in the comment.
const HighlightRow Highlights[] = {
    {"PowerHighlight0", {36, 304, 74, 80}, htOptions, "PowerPanel", "Main/VBB &Power"},   // screw terminal
    {"PowerHighlight1", {0, 386, 107, 76}, htOptions, "PowerPanel", "Main/VBB &Power"},   // power jack
    {"IPHighlight", {213, 114, 102, 102}, htSettings, "IPPanel", "&IP Address"},          // processor
    {"ETHHighlight", {0, 186, 133, 101}, htOptions, "ETHPanel", "&Ethernet Connector"},   // RJ-45
    {"LedHighlight", {0, 93, 113, 50}, htOptions, "LEDPanel", "Power/Activity &LED"},     // LED
    {"MolexHighlight", {516, 49, 76, 49}, htOptions, "IDO0Panel", "&First Digital Connector"},
    {"DataHighlight", {446, 179, 152, 222}, htOptions, "IDO17Panel", "&Main Digital Connector"},
};

struct PanelRow {
    const char* name;
    QRect bounds;
    const char* line; // null: set at start-up
};

// Places on the main window; with the board's design position they decide
// where each popup opens.
const PanelRow Panels[] = {
    {"PowerPanel", {264, 416, 313, 161},
     "12V power is provided via one or the other of these connectors. This is both main board "
     "power and VBB for the digital outputs."},
    {"IDO0Panel", {744, 96, 201, 9},
     "This 2-pin Molex connector has the first isolated digital output, IDO 0."},
    {"ETHPanel", {-72, 296, 201, 9},
     "The ethernet connector on this board is a standard RJ-45 socket."},
    {"IDO17Panel", {744, 304, 201, 9},
     "This 15-pin Molex connector has the last seven isolated digital outputs, IDO 1 through IDO "
     "7."},
    {"LEDPanel", {-72, 152, 201, 9},
     "This LED is on to indicate power, and flickers to indicate activity."},
    {"IPPanel", {264, 8, 345, 89}, nullptr},
};

enum class Kind { Label, Button, Edit, Image, PaintBox };

struct ControlRow {
    const char* parent;
    const char* name;
    Kind kind;
    QRect bounds;
    const char* text;
    Qt::Alignment align;
};

const Qt::Alignment RightMiddle = Qt::AlignRight | Qt::AlignVCenter;
const Qt::Alignment RightTop = Qt::AlignRight | Qt::AlignTop;
const Qt::Alignment CentreTop = Qt::AlignHCenter | Qt::AlignTop;

// In creation order, which is also the tab order within each panel.
const ControlRow Controls[] = {
    {"PowerPanel", "Image1", Kind::Image, {100, 104, 112, 48}, ":/assets/power_jack.bmp", {}},
    {"PowerPanel", "PowerScrewPaint", Kind::PaintBox, {128, 8, 57, 65}, nullptr, {}},
    {"PowerPanel", "OrLabel", Kind::Label, {136, 80, 41, 17}, "or", CentreTop},
    {"PowerPanel", "Label2", Kind::Label, {24, 16, 97, 17}, "V In / VBB", RightTop},
    {"PowerPanel", "Label3", Kind::Label, {24, 48, 97, 17}, "Ground", RightTop},
    {"IPPanel", "Label1", Kind::Label, {80, 8, 49, 21}, "IP", RightMiddle},
    {"IPPanel", "Label4", Kind::Label, {80, 32, 49, 21}, "Subnet", RightMiddle},
    {"IPPanel", "Label5", Kind::Label, {80, 56, 49, 21}, "Gateway", RightMiddle},
    {"IPPanel", "ConnectButton", Kind::Button, {8, 8, 73, 25}, "Connect", {}},
    {"IPPanel", "IPEdit", Kind::Edit, {136, 8, 121, 21}, "192.168.1.174", {}},
    {"IPPanel", "SubnetEdit", Kind::Edit, {136, 32, 121, 21}, "255.255.0.0", {}},
    {"IPPanel", "GatewayEdit", Kind::Edit, {136, 56, 121, 21}, "192.168.1.1", {}},
    {"IPPanel", "ChangeNetButton", Kind::Button, {264, 8, 73, 73}, "Change", {}},
};

QWidget* makeControl(const ControlRow& row, QWidget* parent)
{
    const QString text = row.text ? QString::fromUtf8(row.text) : QString();
    QWidget* w = nullptr;
    switch (row.kind) {
    case Kind::Label: {
        auto* label = new QLabel(text, parent);
        label->setAlignment(row.align);
        w = label;
        break;
    }
    case Kind::Button:
        w = new QPushButton(text, parent);
        break;
    case Kind::Edit: {
        auto* edit = new QLineEdit(parent);
        // Whatever is typed goes to the device library as it stands, however long.
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setText(text);
        w = edit;
        break;
    }
    case Kind::Image: {
        auto* image = new QLabel(parent);
        const QPixmap picture(text);
        image->setPixmap(picture);
        w = image;
        break;
    }
    case Kind::PaintBox: {
        auto* box = new TPaintBox(parent);
        box->OnPaint = [](TPaintBox* sender, QPainter& canvas) {
            DrawPowerTerminal(canvas, sender->rect());
        };
        w = box;
        break;
    }
    }
    w->setObjectName(QString::fromLatin1(row.name));
    w->setGeometry(row.bounds);
    if (row.kind == Kind::Image && !static_cast<QLabel*>(w)->pixmap().isNull())
        w->resize(static_cast<QLabel*>(w)->pixmap().size()); // sizes itself to its picture
    return w;
}

} // namespace

void BuildBoardDescription(TMainForm& form)
{
    QWidget* client = form.centralWidget();
    TBoardImage* board = form.BoardImage1;

    QList<TBoardHighlight*> highlights;
    for (const HighlightRow& row : Highlights) {
        auto* h = new TBoardHighlight(board);
        h->setObjectName(QString::fromLatin1(row.name));
        h->setGeometry(row.bounds);
        h->SetHighlightType(row.type);
        h->SetTitle(QString::fromUtf8(row.title));
        highlights.append(h);
    }

    for (const PanelRow& row : Panels) {
        auto* panel = new TRadioPanel(client);
        panel->setObjectName(QString::fromLatin1(row.name));
        panel->setGeometry(row.bounds);
        if (row.line)
            panel->SetLines({QString::fromUtf8(row.line)});
    }

    for (const ControlRow& row : Controls)
        makeControl(row, client->findChild<TRadioPanel*>(QString::fromLatin1(row.parent)));

    // References to panels are resolved once every component exists, in order.
    for (int i = 0; i < highlights.size(); ++i)
        highlights[i]->SetRadioPanel(
            client->findChild<TRadioPanel*>(QString::fromLatin1(Highlights[i].panel)));

    auto find = [client](const char* name) { return client->findChild<QWidget*>(name); };
    form.PowerHighlight0 = highlights[0];
    form.PowerHighlight1 = highlights[1];
    form.IPHighlight = highlights[2];
    form.ETHHighlight = highlights[3];
    form.LedHighlight = highlights[4];
    form.MolexHighlight = highlights[5];
    form.DataHighlight = highlights[6];
    form.PowerPanel = static_cast<TRadioPanel*>(find("PowerPanel"));
    form.IDO0Panel = static_cast<TRadioPanel*>(find("IDO0Panel"));
    form.ETHPanel = static_cast<TRadioPanel*>(find("ETHPanel"));
    form.IDO17Panel = static_cast<TRadioPanel*>(find("IDO17Panel"));
    form.LEDPanel = static_cast<TRadioPanel*>(find("LEDPanel"));
    form.IPPanel = static_cast<TRadioPanel*>(find("IPPanel"));
    form.ConnectButton = static_cast<QPushButton*>(find("ConnectButton"));
    form.IPEdit = static_cast<QLineEdit*>(find("IPEdit"));
    form.SubnetEdit = static_cast<QLineEdit*>(find("SubnetEdit"));
    form.GatewayEdit = static_cast<QLineEdit*>(find("GatewayEdit"));
    form.ChangeNetButton = static_cast<QPushButton*>(find("ChangeNetButton"));
    form.ChangeNetButton->setEnabled(false);

    board->SetFirst(form.PowerHighlight0);
}
