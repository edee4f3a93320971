/*
 * Drives a small window that keeps one output byte in memory and sends it to a board on request.
 * The constructor builds the controls, loads the two level pictures, wires the signals and then
 * sets the start state, in that order, because the later steps use pointers and pictures from the
 * earlier ones. Clicks on the bit pictures change only DOByte and the display; the session gets
 * the byte when Write is pressed. Progress and result texts from the session are shown through
 * ShowStatus.
 */
#include "main_unit.h"

#include "accessible_texts.h"
#include "anchors.h"
#include "description_builder.h"
#include "image_control.h"
#include "output_byte.h"
#include "status_announcement.h"
#include "vcethw.h"
#include "window_accessible.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>

namespace
{

constexpr Qt::Alignment Left = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment Centred = Qt::AlignHCenter | Qt::AlignTop;
constexpr Qt::Alignment CentredBoth = Qt::AlignCenter;
constexpr Qt::Alignment CentredVertically = Qt::AlignLeft | Qt::AlignVCenter;
constexpr TAnchors TopRight = akTop | akRight;
constexpr TAnchors Bottom = akLeft | akRight | akBottom;

const QSize ClientSize(489, 129);

// The image list LevelImages: picture 0 then picture 1.
const char* const LevelPictures[] = {":/assets/level_off.png", ":/assets/level_on.png"};

// An output image: its tag is the bit it toggles.
TMakeControl image(TImageControl*& member, int tag)
{
    // The maker captures the pointer field by reference and fills it only when it is called with a
    // parent, so the field must outlive the maker.
    return [&member, tag](QWidget* parent) -> QWidget* {
        member = new TImageControl(parent);
        member->Tag = tag;
        return member;
    };
}

// The status bar with one panel spanning it.
TMakeControl statusBar(QStatusBar*& bar, QLabel*& panel, const char* caption)
{
    return [&bar, &panel, caption](QWidget* parent) -> QWidget* {
        bar = new QStatusBar(parent);
        panel = new QLabel(QString::fromUtf8(caption), bar);
        panel->setObjectName(QStringLiteral("MainStatusPanel"));
        panel->setAlignment(Left | Qt::AlignVCenter);
        bar->addWidget(panel, 1);
        return bar;
    };
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      session(TNetEntries{&VCN_Connect, &VCN_Disconnect, nullptr, &VCN_DIO_WriteAll})
{
    setObjectName(QStringLiteral("Form1"));
    TWindowAccessible::Expose(this);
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
    // The order of LevelPictures matters, because FormCreate takes index 0 as the off picture and
    // index 1 as the on picture.
    for (const char* path : LevelPictures)
        LevelImages.append(QPixmap(QString::fromUtf8(path)));

    connect(ConnectButton, &QPushButton::clicked, this, &TForm1::ConnectButtonClick);
    connect(WriteButton, &QPushButton::clicked, this, &TForm1::WriteButtonClick);
    // The legend images also carry tag 0 but get no handler here, so a click on them does not flip
    // bit 0.
    for (TImageControl* image :
         {OutImage0, OutImage1, OutImage2, OutImage3, OutImage4, OutImage5, OutImage6, OutImage7})
        image->OnMouseDown = [this](TImageControl* sender, Qt::MouseButton button, const QPoint&) {
            OutImageMouseDown(sender, button);
        };

    session.OnProgress = [this](const QString& text) { ShowStatus(text); };
    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

// Fills the component pointers from one table. Bounds are x, y, width and height within the 489 by
// 129 client area: the status bar at y 110 with height 19 ends at 129, the lower edge. The column
// of bit n starts at 144 + 32 * n for both its label and its picture, so bit 5 sits at 304.
void TForm1::BuildControls()
{
    const TAnchors D = DefaultAnchors;
    // The window's description, in creation order.
    BuildDescription(
        this, {
                  {Into(IPLabel), "IPLabel", {0, 8, 113, 17}, "Device IP Address", Centred, D},
                  {Into(IPEdit), "IPEdit", {8, 24, 97, 21}, "192.168.1.174", Left, D},
                  {Into(ConnectButton), "ConnectButton", {8, 48, 97, 25}, "Connect", Centred, D},
                  {Into(Label9), "Label9", {144, 0, 249, 17}, "DO As Bits", Centred, D},
                  {Into(Label0), "Label0", {144, 16, 25, 17}, "0", CentredBoth, D},
                  {Into(Label1), "Label1", {176, 16, 25, 17}, "1", CentredBoth, D},
                  {Into(Label2), "Label2", {208, 16, 25, 17}, "2", CentredBoth, D},
                  {Into(Label3), "Label3", {240, 16, 25, 17}, "3", CentredBoth, D},
                  {Into(Label4), "Label4", {272, 16, 25, 17}, "4", CentredBoth, D},
                  {Into(Label5), "Label5", {304, 16, 25, 17}, "5", CentredBoth, D},
                  {Into(Label6), "Label6", {336, 16, 25, 17}, "6", CentredBoth, D},
                  {Into(Label7), "Label7", {368, 16, 25, 17}, "7", CentredBoth, D},
                  {image(OutImage0, 0), "OutImage0", {144, 40, 24, 24}, "", Left, D},
                  {image(OutImage1, 1), "OutImage1", {176, 40, 24, 24}, "", Left, D},
                  {image(OutImage2, 2), "OutImage2", {208, 40, 24, 24}, "", Left, D},
                  {image(OutImage3, 3), "OutImage3", {240, 40, 24, 24}, "", Left, D},
                  {image(OutImage4, 4), "OutImage4", {272, 40, 24, 24}, "", Left, D},
                  {image(OutImage5, 5), "OutImage5", {304, 40, 24, 24}, "", Left, D},
                  {image(OutImage6, 6), "OutImage6", {336, 40, 24, 24}, "", Left, D},
                  {image(OutImage7, 7), "OutImage7", {368, 40, 24, 24}, "", Left, D},
                  {Into(Label8), "Label8", {400, 8, 89, 17}, "DO As Byte", Centred, TopRight},
                  {Into(DOByteLabel), "DOByteLabel", {432, 24, 25, 17}, "FF", Centred, TopRight},
                  {Into(WriteButton), "WriteButton", {408, 40, 73, 33}, "Write", Centred, TopRight},
                  {image(LegendImageLow, 0), "LegendImageLow", {8, 80, 24, 24}, "", Left, D},
                  {Into(Label10),
                   "Label10",
                   {40, 80, 105, 25},
                   "means FET is off.",
                   CentredVertically,
                   D},
                  {image(LegendImageHigh, 0), "LegendImageHigh", {144, 80, 24, 24}, "", Left, D},
                  {Into(Label11),
                   "Label11",
                   {176, 80, 105, 25},
                   "means FET is on.",
                   CentredVertically,
                   D},
                  {statusBar(MainStatus, MainStatusPanel,
                             "First, enter the device's IP address and click Connect."),
                   "MainStatus",
                   {0, 110, 489, 19},
                   nullptr,
                   Left,
                   Bottom},
              });

    // What a screen reader says for the parts that are only pictures or short labels.
    IPEdit->setAccessibleName(IPLabel->text());
    const std::array<TImageControl*, 8> bits{OutImage0, OutImage1, OutImage2, OutImage3,
                                             OutImage4, OutImage5, OutImage6, OutImage7};
    for (TImageControl* bit : bits) {
        bit->SetCheckable(true);
        bit->setAccessibleName(BitPictureName(bit->Tag));
    }
    LegendImageLow->setAccessibleName(QStringLiteral("FET off"));
    LegendImageHigh->setAccessibleName(QStringLiteral("FET on"));
    MainStatus->setAccessibleName(MainStatusPanel->text());

    WriteButton->setEnabled(false);
    setTabOrder(IPEdit, ConnectButton);
    setTabOrder(ConnectButton, WriteButton);
}

// Sets a start state in which byte, pictures and label agree. DOByte 0xFF has all eight bits at 1,
// and a 1 bit means FET off, so every output picture shows off and is unchecked; DOByteLabel
// already reads FF from BuildControls.
void TForm1::FormCreate()
{
    // Index n must hold the picture with tag n, because a click goes from the tag straight to this
    // array.
    OutImages = {OutImage0, OutImage1, OutImage2, OutImage3,
                 OutImage4, OutImage5, OutImage6, OutImage7};
    FetOffBitmap = LevelImages.value(0);
    FetOnBitmap = LevelImages.value(1);
    LegendImageLow->SetPicture(FetOffBitmap);
    LegendImageHigh->SetPicture(FetOnBitmap);
    DOByte = 0xFF;
    for (TImageControl* image : OutImages) {
        image->SetPicture(FetOffBitmap);
        image->SetChecked(false);
    }
}

void TForm1::FormDestroy()
{
    FetOffBitmap = QPixmap();
    FetOnBitmap = QPixmap();
}

// The sender's tag must lie in 0 to 7, as it is both the bit number and the index into OutImages.
void TForm1::OutImageMouseDown(TImageControl* sender, Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    const int n = sender->Tag;
    // With DOByte at 0xFF, a click on bit 3 gives 0xFF ^ 0x08 = 0xF7. Bit 3 is now 0, so off is
    // false, the on picture appears and the label reads F7; a second click returns to FF.
    DOByte = ToggleBit(DOByte, n);
    const bool off = (DOByte >> n) & 1;
    OutImages[n]->SetPicture(off ? FetOffBitmap : FetOnBitmap);
    // Checked is the FET-on picture, as the legend explains it.
    OutImages[n]->SetChecked(!off);
    DOByteLabel->setText(ByteText(DOByte));
}

// One button serves both directions, chosen by the session's state and not by the caption. Write
// goes off first and comes back only after a successful connect. A failed connect leaves the
// caption at Connect for another try, while a disconnect resets it whatever the result says.
void TForm1::ConnectButtonClick()
{
    // Disabling the focused button would push the focus on; it comes back below.
    const bool hadFocus = focusWidget() == ConnectButton;
    WriteButton->setEnabled(false);
    ConnectButton->setEnabled(false);
    if (!session.Connected()) {
        const TSessionResult result = session.Connect(IPEdit->text());
        ShowStatus(result.Text);
        if (result.Ok()) {
            ConnectButton->setText(QStringLiteral("Disconnect"));
            WriteButton->setEnabled(true);
        }
    } else {
        ShowStatus(session.Disconnect().Text);
        ConnectButton->setText(QStringLiteral("Connect"));
    }
    // This has to precede setFocus, because a disabled widget does not take the focus.
    ConnectButton->setEnabled(true);
    if (hadFocus)
        ConnectButton->setFocus();
}

void TForm1::WriteButtonClick()
{
    // The whole byte is passed, so bits that were not clicked are written too. The result is only
    // shown; this handler changes neither DOByte nor the pictures.
    ShowStatus(session.WriteOutputs(DOByte).Text);
}

// Serves the session's progress callback as well as final results, so it can run in the middle of
// a button handler.
void TForm1::ShowStatus(const QString& text)
{
    MainStatusPanel->setText(text);
    AnnounceStatus(MainStatus, text);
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
    // Spontaneous show events come from the window system, for instance on a restore. Skipping
    // them and later shows leaves the window where the user has put it.
    if (centred || event->spontaneous())
        return;
    centred = true;
    // Centred on the whole screen by the window's outer size; halves truncate.
    if (const QScreen* s = screen()) {
        // On a 1920 by 1080 screen at 0, 0, an outer size of 489 by 160 gives x = 1431 / 2 = 715
        // and y = 920 / 2 = 460.
        const QRect area = s->geometry();
        const QSize outer = frameGeometry().size();
        move(area.x() + (area.width() - outer.width()) / 2,
             area.y() + (area.height() - outer.height()) / 2);
    }
}
