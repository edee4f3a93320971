/*
 * Copies the address, mask and gateway given at start into their edit fields; an empty option
 * overwrites nothing.
 */
#include "network_start.h"

#include "main_form.h"

#include <QLineEdit>

void FillNetworkTexts(TMainForm& form, const TStartOptions& options)
{
    if (!options.Address.isEmpty())
        form.IPEdit->setText(options.Address);
    if (!options.Mask.isEmpty())
        form.SubnetEdit->setText(options.Mask);
    if (!options.Gateway.isEmpty())
        form.GatewayEdit->setText(options.Gateway);
}
