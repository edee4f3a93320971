#pragma once

#include "start_options.h"

class TForm1;

// Puts the start option's address into the Device IP Address text; without
// one the window keeps its own text.
void FillAddressText(TForm1& form, const TStartOptions& options);
