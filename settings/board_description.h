#pragma once

class TMainForm;

// Creates this product's board on the main window: the circles over the
// photograph, the hidden information panels and the network panel's
// controls, in the order and with the values of the board's description.
void BuildBoardDescription(TMainForm& form);
