#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTextEdit;

// Where the controls of a main window live: its central widget when it is a
// QMainWindow that has one, otherwise the window itself.
QWidget* MainClientArea(QWidget* window);

// The help window: the help text and the Start button that begins the
// guided walk. It has no Close button; Enter and Esc act as Start.
class THelpForm : public QWidget
{
    Q_OBJECT
public:
    explicit THelpForm(QWidget* owner);

    QTextEdit* HelpRich;
    QLabel* HelpLabel;
    QPushButton* StartButton;

    // Loads the help text, given as RTF.
    void SetHelpText(const QString& rtf);

    // Adds each line as a paragraph of its own at the end of the text, in
    // the format in force there.
    void AppendHelpLines(const QStringList& lines);

    // Grows the window for a screen of the given size (see HelpClientSize).
    void ScaleToScreen(const QSize& screen);

    void setVisible(bool visible) override;

public slots:
    // Hides the window and starts the guided walk at the first board image
    // placed directly on the owner.
    void StartButtonClick();

private:
    bool placed = false;
};
