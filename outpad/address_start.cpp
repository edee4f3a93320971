#include "address_start.h"

#include "main_unit.h"

#include <QLineEdit>

void FillAddressText(TForm1& form, const TStartOptions& options)
{
    if (!options.Address.isEmpty())
        form.IPEdit->setText(options.Address);
}
