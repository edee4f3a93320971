#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>

class TImageControl;

using TImageMouseEvent =
    std::function<void(TImageControl* sender, Qt::MouseButton button, const QPoint& pos)>;

// An image control: shows its picture at its top left corner and reports
// every mouse press.
class TImageControl : public QWidget
{
    Q_OBJECT
public:
    explicit TImageControl(QWidget* parent = nullptr);

    const QPixmap& Picture() const { return picture; }
    void SetPicture(const QPixmap& value);

    int Tag = 0;

    // A picture that stands for an on/off state shows to assistive technology
    // as a check box; it draws nothing differently.
    bool Checkable() const { return checkable; }
    void SetCheckable(bool value) { checkable = value; }
    bool Checked() const { return checked; }
    void SetChecked(bool value);
    // What the accessible toggle action does: a left press, as a click would.
    void Toggle();

    // Runs for every press, the second press of a double click included.
    TImageMouseEvent OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPixmap picture;
    bool checkable = false;
    bool checked = false;
};
