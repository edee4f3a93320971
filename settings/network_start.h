#pragma once

#include "start_options.h"

class TMainForm;

// Puts the start options into the IP Address panel's texts (IP, Subnet,
// Gateway); options not given leave the panel's own texts.
void FillNetworkTexts(TMainForm& form, const TStartOptions& options);
