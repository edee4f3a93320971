#pragma once

#include "finder_library.h"

#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>

// The finder's library for tests: fixed boards and interfaces, a fixed
// assign result and fixed address checks, every assign and check recorded. With Hold() a find waits
// on its worker thread until Release(), so that a test sees the window while it runs.
class TStandInLibrary : public TFinderLibrary
{
public:
    uint32_t Discover(std::vector<VCN_BoardInfo>* found) override;
    uint32_t Assign(const uint8_t mac[6], const QString& ip, const QString& mask,
                    const QString& gateway) override;
    TAddressAnswer CheckAddress(const QString& ip, const uint8_t keeper[6]) override;
    QList<THostInterface> Interfaces() override { return interfaces; }

    void Hold() { held = true; }
    void Release() { gate.release(); }

    std::vector<VCN_BoardInfo> boards;
    QList<THostInterface> interfaces;
    uint32_t discoverCode = 0;
    uint32_t assignCode = 0;
    // What the address check answers, by address; VCN_ADDRESS_FREE for others.
    QHash<QString, TAddressAnswer> addresses;
    // "198.51.100.2 02:4b:56:00:00:05" (address, keeper) per check.
    QStringList Checks() const;
    // "02:4b:56:00:00:05 198.51.100.2 255.255.255.0 198.51.100.254" per assign.
    QStringList Assigns() const;
    int Finds() const;

private:
    mutable QMutex mutex;
    QStringList assigns;
    QStringList checks;
    int finds = 0;
    bool held = false;
    QSemaphore gate;
};
