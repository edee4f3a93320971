#include "status_text.h"

#include <cerrno>
#include <cstring>

namespace
{

QString Count(int n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

QString FindStatusText(uint32_t code, int boards, int interfaces, int64_t elapsedMs)
{
    if (code == ENETDOWN)
        return QStringLiteral("No network interface to search on: connect a cable or bring an "
                              "interface up, then press F5.");
    if (code != 0 && code != EOVERFLOW && code != ENOBUFS)
        return QStringLiteral("The search failed: %1.")
            .arg(QString::fromLocal8Bit(std::strerror(static_cast<int>(code))));
    const QString seconds = QString::number(static_cast<double>(elapsedMs) / 1000.0, 'f', 1);
    QString text = boards == 0 ? QStringLiteral("No board answered on %1 in %2 s.")
                                     .arg(Count(interfaces, "interface", "interfaces"), seconds)
                               : QStringLiteral("%1 answered on %2 in %3 s.")
                                     .arg(Count(boards, "board", "boards"),
                                          Count(interfaces, "interface", "interfaces"), seconds);
    if (code == EOVERFLOW)
        text += QStringLiteral(" Some replies were lost: the list may be incomplete, press F5 "
                               "to search again.");
    else if (code == ENOBUFS)
        text += QStringLiteral(" More boards answered than the list holds.");
    return text;
}

QString AssignResultText(uint32_t code, const QString& mac, const QString& ip)
{
    switch (code) {
    case 0:
        return QStringLiteral("The board %1 now answers at %2.").arg(mac, ip);
    case EACCES:
        return QStringLiteral("The board's setup window is closed: switch it off and on again, "
                              "then assign within 10 minutes.");
    case ETIMEDOUT:
        return QStringLiteral("The board %1 did not answer at %2. Check that it is still "
                              "connected and powered, then search again (F5).")
            .arg(mac, ip);
    case EINVAL:
        return QStringLiteral("The board refused these settings.");
    case ENETDOWN:
        return QStringLiteral("No network interface to send on.");
    default:
        return QStringLiteral("The address could not be assigned: %1.")
            .arg(QString::fromLocal8Bit(std::strerror(static_cast<int>(code))));
    }
}
