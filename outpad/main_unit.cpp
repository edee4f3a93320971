#include "main_unit.h"

#include "anchors.h"
#include "image_control.h"
#include "output_byte.h"
#include "vcethw.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>

#include <cerrno>
#include <climits>

namespace {

enum class TControlKind { Label, Edit, Button, Image, StatusBar };

struct TControlDescription {
    const char* Name;
    TControlKind Kind;
    QRect Bounds; // left, top, width, height in the client area
    const char* Caption;
    Qt::Alignment Alignment;
    TAnchors Anchors;
    int Tag;
};

constexpr Qt::Alignment Left = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment Centred = Qt::AlignHCenter | Qt::AlignTop;
constexpr Qt::Alignment CentredBoth = Qt::AlignCenter;
constexpr Qt::Alignment CentredVertically = Qt::AlignLeft | Qt::AlignVCenter;
constexpr TAnchors TopRight = akTop | akRight;
constexpr TAnchors Bottom = akLeft | akRight | akBottom;

using K = TControlKind;

// The window's description, in creation order.
const TControlDescription Description[] = {
    {"IPLabel", K::Label, {0, 8, 113, 17}, "Device IP Address", Centred, DefaultAnchors, 0},
    {"IPEdit", K::Edit, {8, 24, 97, 21}, "192.168.1.174", Left, DefaultAnchors, 0},
    {"ConnectButton", K::Button, {8, 48, 97, 25}, "Connect", Centred, DefaultAnchors, 0},
    {"Label9", K::Label, {144, 0, 249, 17}, "DO As Bits", Centred, DefaultAnchors, 0},
    {"Label0", K::Label, {144, 16, 25, 17}, "0", CentredBoth, DefaultAnchors, 0},
    {"Label1", K::Label, {176, 16, 25, 17}, "1", CentredBoth, DefaultAnchors, 0},
    {"Label2", K::Label, {208, 16, 25, 17}, "2", CentredBoth, DefaultAnchors, 0},
    {"Label3", K::Label, {240, 16, 25, 17}, "3", CentredBoth, DefaultAnchors, 0},
    {"Label4", K::Label, {272, 16, 25, 17}, "4", CentredBoth, DefaultAnchors, 0},
    {"Label5", K::Label, {304, 16, 25, 17}, "5", CentredBoth, DefaultAnchors, 0},
    {"Label6", K::Label, {336, 16, 25, 17}, "6", CentredBoth, DefaultAnchors, 0},
    {"Label7", K::Label, {368, 16, 25, 17}, "7", CentredBoth, DefaultAnchors, 0},
    {"OutImage0", K::Image, {144, 40, 24, 24}, "", Left, DefaultAnchors, 0},
    {"OutImage1", K::Image, {176, 40, 24, 24}, "", Left, DefaultAnchors, 1},
    {"OutImage2", K::Image, {208, 40, 24, 24}, "", Left, DefaultAnchors, 2},
    {"OutImage3", K::Image, {240, 40, 24, 24}, "", Left, DefaultAnchors, 3},
    {"OutImage4", K::Image, {272, 40, 24, 24}, "", Left, DefaultAnchors, 4},
    {"OutImage5", K::Image, {304, 40, 24, 24}, "", Left, DefaultAnchors, 5},
    {"OutImage6", K::Image, {336, 40, 24, 24}, "", Left, DefaultAnchors, 6},
    {"OutImage7", K::Image, {368, 40, 24, 24}, "", Left, DefaultAnchors, 7},
    {"Label8", K::Label, {400, 8, 89, 17}, "DO As Byte", Centred, TopRight, 0},
    {"DOByteLabel", K::Label, {432, 24, 25, 17}, "FF", Centred, TopRight, 0},
    {"WriteButton", K::Button, {408, 40, 73, 33}, "Write", Centred, TopRight, 0},
    {"LegendImageLow", K::Image, {8, 80, 24, 24}, "", Left, DefaultAnchors, 0},
    {"Label10", K::Label, {40, 80, 105, 25}, "means FET is off.", CentredVertically,
     DefaultAnchors, 0},
    {"LegendImageHigh", K::Image, {144, 80, 24, 24}, "", Left, DefaultAnchors, 0},
    {"Label11", K::Label, {176, 80, 105, 25}, "means FET is on.", CentredVertically,
     DefaultAnchors, 0},
    {"MainStatus", K::StatusBar, {0, 110, 489, 19},
     "First, enter the device's IP address and click Connect.", Left, Bottom, 0},
};

const QSize ClientSize(489, 129);

// The image list LevelImages: picture 0 then picture 1.
const char* const LevelPictures[] = {":/assets/level_off.png", ":/assets/level_on.png"};

QWidget* createControl(const TControlDescription& d, QWidget* parent)
{
    const QString caption = QString::fromUtf8(d.Caption);
    QWidget* control = nullptr;
    switch (d.Kind) {
    case K::Label: {
        auto* label = new QLabel(caption, parent);
        label->setAlignment(d.Alignment);
        control = label;
        break;
    }
    case K::Edit: {
        auto* edit = new QLineEdit(caption, parent);
        // The text reaches the library as typed, however long.
        edit->setMaxLength(INT_MAX);
        control = edit;
        break;
    }
    case K::Button:
        control = new QPushButton(caption, parent);
        break;
    case K::Image: {
        auto* image = new TImageControl(parent);
        image->Tag = d.Tag;
        control = image;
        break;
    }
    case K::StatusBar: {
        auto* bar = new QStatusBar(parent);
        // One panel spanning the bar.
        auto* panel = new QLabel(caption, bar);
        panel->setObjectName(QString::fromUtf8(d.Name) + QStringLiteral("Panel"));
        panel->setAlignment(d.Alignment | Qt::AlignVCenter);
        bar->addWidget(panel, 1);
        control = bar;
        break;
    }
    }
    control->setObjectName(QString::fromUtf8(d.Name));
    control->setGeometry(d.Bounds);
    SetAnchors(control, d.Anchors);
    return control;
}

template <typename T> T* control(QWidget* form, const char* name)
{
    return form->findChild<T*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Outpad"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    // The anchors take their distances from this size.
    resize(ClientSize);

    BuildControls();
    for (const char* path : LevelPictures)
        LevelImages.append(QPixmap(QString::fromUtf8(path)));

    connect(ConnectButton, &QPushButton::clicked, this, &TForm1::ConnectButtonClick);
    connect(WriteButton, &QPushButton::clicked, this, &TForm1::WriteButtonClick);
    for (TImageControl* image : {OutImage0, OutImage1, OutImage2, OutImage3, OutImage4, OutImage5,
                                 OutImage6, OutImage7})
        image->OnMouseDown = [this](TImageControl* sender, Qt::MouseButton button,
                                    const QPoint&) { OutImageMouseDown(sender, button); };

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::BuildControls()
{
    for (const TControlDescription& d : Description)
        createControl(d, this);

    IPLabel = control<QLabel>(this, "IPLabel");
    IPEdit = control<QLineEdit>(this, "IPEdit");
    ConnectButton = control<QPushButton>(this, "ConnectButton");
    Label9 = control<QLabel>(this, "Label9");
    Label0 = control<QLabel>(this, "Label0");
    Label1 = control<QLabel>(this, "Label1");
    Label2 = control<QLabel>(this, "Label2");
    Label3 = control<QLabel>(this, "Label3");
    Label4 = control<QLabel>(this, "Label4");
    Label5 = control<QLabel>(this, "Label5");
    Label6 = control<QLabel>(this, "Label6");
    Label7 = control<QLabel>(this, "Label7");
    OutImage0 = control<TImageControl>(this, "OutImage0");
    OutImage1 = control<TImageControl>(this, "OutImage1");
    OutImage2 = control<TImageControl>(this, "OutImage2");
    OutImage3 = control<TImageControl>(this, "OutImage3");
    OutImage4 = control<TImageControl>(this, "OutImage4");
    OutImage5 = control<TImageControl>(this, "OutImage5");
    OutImage6 = control<TImageControl>(this, "OutImage6");
    OutImage7 = control<TImageControl>(this, "OutImage7");
    Label8 = control<QLabel>(this, "Label8");
    DOByteLabel = control<QLabel>(this, "DOByteLabel");
    WriteButton = control<QPushButton>(this, "WriteButton");
    LegendImageLow = control<TImageControl>(this, "LegendImageLow");
    Label10 = control<QLabel>(this, "Label10");
    LegendImageHigh = control<TImageControl>(this, "LegendImageHigh");
    Label11 = control<QLabel>(this, "Label11");
    MainStatus = control<QStatusBar>(this, "MainStatus");
    MainStatusPanel = MainStatus->findChild<QLabel*>(QStringLiteral("MainStatusPanel"));

    WriteButton->setEnabled(false);
    setTabOrder(IPEdit, ConnectButton);
    setTabOrder(ConnectButton, WriteButton);
}

void TForm1::FormCreate()
{
    OutImages = {OutImage0, OutImage1, OutImage2, OutImage3,
                 OutImage4, OutImage5, OutImage6, OutImage7};
    FetOffBitmap = LevelImages.value(0);
    FetOnBitmap = LevelImages.value(1);
    LegendImageLow->SetPicture(FetOffBitmap);
    LegendImageHigh->SetPicture(FetOnBitmap);
    DOByte = 0xFF;
    for (TImageControl* image : OutImages)
        image->SetPicture(FetOffBitmap);
}

void TForm1::FormDestroy()
{
    FetOffBitmap = QPixmap();
    FetOnBitmap = QPixmap();
}

void TForm1::OutImageMouseDown(TImageControl* sender, Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    const int n = sender->Tag;
    DOByte = ToggleBit(DOByte, n);
    OutImages[n]->SetPicture((DOByte >> n) & 1 ? FetOffBitmap : FetOnBitmap);
    DOByteLabel->setText(ByteText(DOByte));
}

void TForm1::ConnectButtonClick()
{
    // Disabling the focused button would push the focus on; it comes back below.
    const bool hadFocus = focusWidget() == ConnectButton;
    WriteButton->setEnabled(false);
    ConnectButton->setEnabled(false);
    if (DeviceHandle == 0) {
        ShowStatus(QStringLiteral("Connecting..."));
        const QString ip = IPEdit->text();
        const QByteArray address = ip.toLocal8Bit();
        DeviceHandle = VCN_Connect(address.constData(), 0);
        const unsigned error = static_cast<unsigned>(errno); // before anything else can touch it
        if (DeviceHandle != 0) {
            ShowStatus(QStringLiteral("Connected."));
            ConnectButton->setText(QStringLiteral("Disconnect"));
            WriteButton->setEnabled(true);
        } else {
            ShowStatus(QStringLiteral("Error ") + QString::number(error) +
                       QStringLiteral(" connecting to ") + ip + QStringLiteral("."));
        }
    } else {
        ShowStatus(QStringLiteral("Disconnecting..."));
        VCN_Disconnect(DeviceHandle);
        DeviceHandle = 0;
        ShowStatus(QStringLiteral("Disconnected."));
        ConnectButton->setText(QStringLiteral("Connect"));
    }
    ConnectButton->setEnabled(true);
    if (hadFocus)
        ConnectButton->setFocus();
}

void TForm1::WriteButtonClick()
{
    if (DeviceHandle == 0) {
        ShowStatus(QStringLiteral("Must connect before writing."));
        return;
    }
    ShowStatus(QStringLiteral("Writing..."));
    uint32_t count = 1;
    const uint32_t result = VCN_DIO_WriteAll(DeviceHandle, &count, &DOByte);
    if (result == 0)
        ShowStatus(ByteText(DOByte) + QStringLiteral(" written to DO."));
    else
        ShowStatus(QStringLiteral("Error ") + QString::number(result) +
                   QStringLiteral(" writing to DO."));
}

void TForm1::ShowStatus(const QString& text)
{
    MainStatusPanel->setText(text);
    // The next library call blocks the event loop: paint now, not later.
    MainStatus->repaint();
}

QString TForm1::StatusText() const
{
    return MainStatusPanel->text();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (centred || event->spontaneous())
        return;
    centred = true;
    // Centred on the whole screen by the window's outer size; halves truncate.
    if (const QScreen* s = screen()) {
        const QRect area = s->geometry();
        const QSize outer = frameGeometry().size();
        move(area.x() + (area.width() - outer.width()) / 2,
             area.y() + (area.height() - outer.height()) / 2);
    }
}
