/*
 * Builds the settings window's board from two tables, one of highlights over the photograph and
 * one of information panels. The highlights are created first, then the panels, then the controls
 * inside the power and network panels, and the highlights are linked to their panels last. The
 * rows refer to the form's own pointer fields, so creating a component through a row also fills
 * the field that the main window uses later.
 */
#include "board_description.h"

#include "board_highlight.h"
#include "board_image.h"
#include "description_builder.h"
#include "main_form.h"
#include "paint_box.h"
#include "power_terminal.h"
#include "radio_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace
{

// The panel is held as a reference to the form's field, not as a copied pointer. The rows are
// written while the panel fields are still null, and the reference lets the linking loop at the
// end see the panels created in between; a copy would still be null there.
struct HighlightRow {
    TBoardHighlight*& member;
    const char* name;
    QRect bounds;
    THighlightType type;
    TRadioPanel*& panel;
    const char* title;
};

// IPPanel is the one row with a null line, because its text depends on whether
// TMainForm::BindNetLibrary finds the network library.
struct PanelRow {
    TRadioPanel*& member;
    const char* name;
    QRect bounds;
    const char* line; // null: set at start-up
};

const Qt::Alignment RightMiddle = Qt::AlignRight | Qt::AlignVCenter;
const Qt::Alignment RightTop = Qt::AlignRight | Qt::AlignTop;
const Qt::Alignment CentreTop = Qt::AlignHCenter | Qt::AlignTop;

TMakeControl powerJack()
{
    return [](QWidget* parent) -> QWidget* {
        auto* image = new QLabel(parent);
        image->setPixmap(QPixmap(QStringLiteral(":/assets/power_jack.bmp")));
        image->setAccessibleName(QStringLiteral("Power jack"));
        return image;
    };
}

TMakeControl powerScrew()
{
    return [](QWidget* parent) -> QWidget* {
        auto* box = new TPaintBox(parent);
        box->setAccessibleName(QStringLiteral("Screw terminal"));
        // The lambda captures nothing and asks the sender for its rectangle at each paint, so the
        // drawing follows the box's current size and no outside pointer has to stay valid.
        box->OnPaint = [](TPaintBox* sender, QPainter& canvas) {
            DrawPowerTerminal(canvas, sender->rect());
        };
        return box;
    };
}

} // namespace

// The form's BoardImage1 and central widget must exist before this call, as they become parents
// here. The constructor connects the two buttons only afterwards, since their fields are filled
// here. A second call would overwrite the fields while the first set of components stayed with its
// parents.
void BuildBoardDescription(TMainForm& form)
{
    TMainForm& f = form;

    // Photograph pixels; each circle lies over the part named in the comment.
    const HighlightRow highlights[] = {
        {f.PowerHighlight0,
         "PowerHighlight0",
         {36, 304, 74, 80},
         htOptions,
         f.PowerPanel,
         "Main/VBB &Power"}, // screw terminal
        {f.PowerHighlight1,
         "PowerHighlight1",
         {0, 386, 107, 76},
         htOptions,
         f.PowerPanel,
         "Main/VBB &Power"}, // power jack
        {f.IPHighlight,
         "IPHighlight",
         {213, 114, 102, 102},
         htSettings,
         f.IPPanel,
         "&IP Address"}, // processor
        {f.ETHHighlight,
         "ETHHighlight",
         {0, 186, 133, 101},
         htOptions,
         f.ETHPanel,
         "&Ethernet Connector"}, // RJ-45
        {f.LedHighlight,
         "LedHighlight",
         {0, 93, 113, 50},
         htOptions,
         f.LEDPanel,
         "Power/Activity &LED"}, // LED
        {f.MolexHighlight,
         "MolexHighlight",
         {516, 49, 76, 49},
         htOptions,
         f.IDO0Panel,
         "&First Digital Connector"},
        {f.DataHighlight,
         "DataHighlight",
         {446, 179, 152, 222},
         htOptions,
         f.IDO17Panel,
         "&Main Digital Connector"},
    };

    // Places on the main window; with the board's design position they decide
    // where each popup opens.
    const PanelRow panels[] = {
        {f.PowerPanel,
         "PowerPanel",
         {264, 416, 313, 161},
         "12V power is provided via one or the other of these connectors. This is both main "
         "board power and VBB for the digital outputs."},
        {f.IDO0Panel,
         "IDO0Panel",
         {744, 96, 201, 9},
         "This 2-pin Molex connector has the first isolated digital output, IDO 0."},
        {f.ETHPanel,
         "ETHPanel",
         {-72, 296, 201, 9},
         "The ethernet connector on this board is a standard RJ-45 socket."},
        {f.IDO17Panel,
         "IDO17Panel",
         {744, 304, 201, 9},
         "This 15-pin Molex connector has the last seven isolated digital outputs, IDO 1 "
         "through IDO 7."},
        {f.LEDPanel,
         "LEDPanel",
         {-72, 152, 201, 9},
         "This LED is on to indicate power, and flickers to indicate activity."},
        {f.IPPanel, "IPPanel", {264, 8, 345, 89}, nullptr},
    };

    // Bounds are relative to the photograph, which is the parent and measures 600 by 536.
    // DataHighlight, for example, reaches x = 446 + 152 = 598 and y = 179 + 222 = 401, just inside
    // the right edge. The rows are const, yet assigning through their reference members still
    // changes the form.
    for (const HighlightRow& row : highlights) {
        row.member = new TBoardHighlight(form.BoardImage1);
        row.member->setObjectName(QString::fromLatin1(row.name));
        row.member->setGeometry(row.bounds);
        row.member->SetHighlightType(row.type);
        row.member->SetTitle(QString::fromUtf8(row.title));
    }

    // These bounds are relative to the central widget instead, so an x of -72 starts left of the
    // client area.
    for (const PanelRow& row : panels) {
        row.member = new TRadioPanel(form.centralWidget());
        row.member->setObjectName(QString::fromLatin1(row.name));
        row.member->setGeometry(row.bounds);
        // Without this test a null line would reach SetLines as a list holding one empty string.
        if (row.line)
            row.member->SetLines({QString::fromUtf8(row.line)});
    }

    // In creation order, which is also the tab order within each panel.
    BuildDescription(f.PowerPanel,
                     {
                         {powerJack(), "Image1", {100, 104, 112, 48}},
                         {powerScrew(), "PowerScrewPaint", {128, 8, 57, 65}},
                         {Unbound<QLabel>(), "OrLabel", {136, 80, 41, 17}, "or", CentreTop},
                         {Unbound<QLabel>(), "Label2", {24, 16, 97, 17}, "V In / VBB", RightTop},
                         {Unbound<QLabel>(), "Label3", {24, 48, 97, 17}, "Ground", RightTop},
                     });
    BuildDescription(f.IPPanel,
                     {
                         {Unbound<QLabel>(), "Label1", {80, 8, 49, 21}, "IP", RightMiddle},
                         {Unbound<QLabel>(), "Label4", {80, 32, 49, 21}, "Subnet", RightMiddle},
                         {Unbound<QLabel>(), "Label5", {80, 56, 49, 21}, "Gateway", RightMiddle},
                         {Into(f.ConnectButton), "ConnectButton", {8, 8, 73, 25}, "Connect"},
                         {Into(f.IPEdit), "IPEdit", {136, 8, 121, 21}, "192.168.1.174"},
                         {Into(f.SubnetEdit), "SubnetEdit", {136, 32, 121, 21}, "255.255.0.0"},
                         {Into(f.GatewayEdit), "GatewayEdit", {136, 56, 121, 21}, "192.168.1.1"},
                         {Into(f.ChangeNetButton), "ChangeNetButton", {264, 8, 73, 73}, "Change"},
                     });

    // Panels are referred to once every component exists.
    for (const HighlightRow& row : highlights)
        row.member->SetRadioPanel(row.panel);

    // The labels beside the fields are short; a screen reader says what they hold.
    f.IPEdit->setAccessibleName(QStringLiteral("IP address"));
    f.SubnetEdit->setAccessibleName(QStringLiteral("Subnet mask"));
    f.GatewayEdit->setAccessibleName(QStringLiteral("Gateway"));
    // Change needs an open connection; TMainForm::ConnectButtonClick enables it after a good
    // result.
    f.ChangeNetButton->setEnabled(false);
    form.BoardImage1->SetFirst(f.PowerHighlight0);
}
