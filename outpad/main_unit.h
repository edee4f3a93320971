#pragma once

#include "board_session.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class TImageControl;

// The outpad window: connect to a board, toggle eight output bits by clicking
// their pictures, write the byte to the board's digital outputs. Library
// failures show in the status bar only.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components of the window's description.
    QLabel* IPLabel = nullptr;
    QLineEdit* IPEdit = nullptr;
    QPushButton* ConnectButton = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label0 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    TImageControl* OutImage0 = nullptr;
    TImageControl* OutImage1 = nullptr;
    TImageControl* OutImage2 = nullptr;
    TImageControl* OutImage3 = nullptr;
    TImageControl* OutImage4 = nullptr;
    TImageControl* OutImage5 = nullptr;
    TImageControl* OutImage6 = nullptr;
    TImageControl* OutImage7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* DOByteLabel = nullptr;
    QPushButton* WriteButton = nullptr;
    TImageControl* LegendImageLow = nullptr;
    QLabel* Label10 = nullptr;
    TImageControl* LegendImageHigh = nullptr;
    QLabel* Label11 = nullptr;
    QStatusBar* MainStatus = nullptr;
    QLabel* MainStatusPanel = nullptr; // the status bar's single panel
    QList<QPixmap> LevelImages;        // picture 0: bit 1 (FET off), picture 1: bit 0 (FET on)

    // Program state
    uint32_t DeviceHandle() const { return session.DeviceHandle(); }
    const TBoardSession& Session() const { return session; }
    uint8_t DOByte = 0xFF;
    std::array<TImageControl*, 8> OutImages{};
    QPixmap FetOffBitmap;
    QPixmap FetOnBitmap;

    // Handlers
    void FormCreate();
    void FormDestroy();
    void OutImageMouseDown(TImageControl* sender, Qt::MouseButton button);
    void ConnectButtonClick();
    void WriteButtonClick();
    void ShowStatus(const QString& text);

    QString StatusText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();

    TBoardSession session;
    bool centred = false;
};
