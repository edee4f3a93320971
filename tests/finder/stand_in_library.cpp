/*
 * Answers the finder's library calls from fixed members instead of a network and records them; a
 * mutex guards the records, which worker threads write while the test thread reads.
 */
#include "stand_in_library.h"

#include "row_text.h"

uint32_t TStandInLibrary::Discover(std::vector<VCN_BoardInfo>* found)
{
    // The wait comes before the mutex is taken, so a held find does not block Finds() or Checks().
    if (held)
        gate.acquire();
    QMutexLocker lock(&mutex);
    ++finds;
    *found = boards;
    return discoverCode;
}

uint32_t TStandInLibrary::Assign(const uint8_t mac[6], const QString& ip, const QString& mask,
                                 const QString& gateway)
{
    QMutexLocker lock(&mutex);
    assigns << QStringList{MacText(mac), ip, mask, gateway}.join(QLatin1Char(' '));
    return assignCode;
}

QStringList TStandInLibrary::Assigns() const
{
    QMutexLocker lock(&mutex);
    return assigns;
}

int TStandInLibrary::Finds() const
{
    QMutexLocker lock(&mutex);
    return finds;
}

TAddressAnswer TStandInLibrary::CheckAddress(const QString& ip, const uint8_t keeper[6])
{
    QMutexLocker lock(&mutex);
    checks << ip + QLatin1Char(' ') + MacText(keeper);
    return addresses.value(ip);
}

QStringList TStandInLibrary::Checks() const
{
    QMutexLocker lock(&mutex);
    return checks;
}
