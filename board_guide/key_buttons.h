#pragma once

#include <initializer_list>

class QAbstractButton;
class QWidget;

// Makes the keys act as a click on `button` anywhere in `window` unless a
// control uses them itself: what default and cancel buttons do in dialogs,
// which plain windows lack.
void ClickOnKeys(QWidget* window, QAbstractButton* button, std::initializer_list<int> keys);
