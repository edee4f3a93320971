#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>

// What the library's address check (VCN_CheckAddress) answered.
struct TAddressAnswer {
    uint32_t Code = 0; // the call's result; not 0: it could not check
    uint32_t Use = 0;  // VCN_ADDRESS_*
    std::array<uint8_t, 6> Mac{};
};

// Whether an address may be given to a board, and the sentence that says so.
struct TAddressVerdict {
    bool Allowed = false;
    QString Text; // empty for a free address
};

// listed: the other boards of the find, address to MAC text. A listed
// board's address is refused without asking the network.
TAddressVerdict ListedVerdict(uint32_t ip, const QHash<uint32_t, QString>& listed);
TAddressVerdict AnswerVerdict(uint32_t ip, const TAddressAnswer& answer,
                              const QHash<uint32_t, QString>& listed);
