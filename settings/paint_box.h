#pragma once

#include <QWidget>

#include <functional>

class QPainter;

// A drawing box: its content comes entirely from its paint event.
class TPaintBox : public QWidget
{
    Q_OBJECT
public:
    explicit TPaintBox(QWidget* parent = nullptr) : QWidget(parent) {}

    std::function<void(TPaintBox* sender, QPainter& canvas)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};
