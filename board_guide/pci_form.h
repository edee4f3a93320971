#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// The installed-cards window: one line per card that the driver reports.
class TPCIForm : public QWidget
{
    Q_OBJECT
public:
    explicit TPCIForm(QWidget* owner);

    QPlainTextEdit* PCIMemo;
    QPushButton* CloseButton;
};
