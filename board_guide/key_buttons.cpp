/*
 * Turns chosen key presses that reach a window into clicks on one of its buttons, through an event
 * filter that the window owns.
 */
#include "key_buttons.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPointer>
#include <QVector>
#include <QWidget>

namespace
{

// Key presses that no control took travel up to the window, where this
// filter sees them.
class KeyClicker : public QObject
{
public:
    KeyClicker(QWidget* window, QAbstractButton* target, std::initializer_list<int> keyList)
        : QObject(window), button(target), keys(keyList)
    {
        // Being a child of the window, the filter is deleted with it.
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        // The QPointer turns null once the button is deleted, and the keys then pass through.
        if (event->type() != QEvent::KeyPress || !button)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!keys.contains(key->key()) ||
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return false;
        button->click();
        // Stops the key from being handled a second time by the window.
        return true;
    }

private:
    QPointer<QAbstractButton> button;
    QVector<int> keys;
};

} // namespace

void ClickOnKeys(QWidget* window, QAbstractButton* button, std::initializer_list<int> keys)
{
    new KeyClicker(window, button, keys);
}
