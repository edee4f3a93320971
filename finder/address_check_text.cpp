#include "address_check_text.h"

#include "row_text.h"
#include "vcethw.h"

#include <cstring>

TAddressVerdict ListedVerdict(uint32_t ip, const QHash<uint32_t, QString>& listed)
{
    const auto board = listed.constFind(ip);
    if (board == listed.constEnd())
        return {true, {}};
    return {false, QStringLiteral("%1 is the address of the board %2 in this list. Choose "
                                  "another address.")
                       .arg(Ipv4Text(ip), board.value())};
}

TAddressVerdict AnswerVerdict(uint32_t ip, const TAddressAnswer& answer,
                              const QHash<uint32_t, QString>& listed)
{
    const QString address = Ipv4Text(ip);
    if (answer.Code != 0)
        return {true, QStringLiteral("Whether %1 is free cannot be checked (%2). Make sure no "
                                     "other device has it.")
                          .arg(address, QString::fromLocal8Bit(
                                            std::strerror(static_cast<int>(answer.Code))))};
    switch (answer.Use) {
    case VCN_ADDRESS_IN_USE: {
        const QString mac = MacText(answer.Mac.data());
        for (auto board = listed.constBegin(); board != listed.constEnd(); ++board)
            if (board.value() == mac)
                return {false, QStringLiteral("%1 is in use by the board %2 in this list. Choose "
                                              "another address.")
                                   .arg(address, mac)};
        return {false, QStringLiteral("%1 is in use by another device (MAC %2): a computer, "
                                      "printer or controller that is not in this list. Choose "
                                      "another address.")
                           .arg(address, mac)};
    }
    case VCN_ADDRESS_OWN:
        return {false, QStringLiteral("%1 is this computer's own address. Choose another address.")
                           .arg(address)};
    case VCN_ADDRESS_NOT_HOST:
        return {false, QStringLiteral("%1 is the network or broadcast address of this computer's "
                                      "subnet. Choose another address.")
                           .arg(address)};
    case VCN_ADDRESS_UNCHECKED:
        return {true, QStringLiteral("%1 cannot be checked from here: no interface of this "
                                     "computer is on its subnet. Make sure no other device has it.")
                          .arg(address)};
    default:
        return {true, {}};
    }
}
