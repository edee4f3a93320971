#pragma once

#include <QImage>
#include <QObject>

// A picture object holding one decoded graphic; every change of its content
// is announced through Changed, which its owner wires to its own handling.
class TPicture : public QObject
{
    Q_OBJECT
public:
    explicit TPicture(QObject* parent = nullptr);

    const QImage& Graphic() const { return graphic; }
    bool Empty() const { return graphic.isNull(); }
    int Width() const { return graphic.width(); }
    int Height() const { return graphic.height(); }

    // Copies the other picture's content; the object itself stays.
    void Assign(const TPicture& other);
    void SetGraphic(const QImage& image);
    void Clear();

    // Transparency of the graphic: the colour of its bottom-left pixel shows through.
    bool Transparent() const { return transparent; }
    void SetTransparent(bool value);
    bool GraphicIsTransparent() const { return transparent && !graphic.isNull(); }

signals:
    void Changed();

private:
    QImage graphic;
    bool transparent = false;
};
