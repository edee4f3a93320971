#include "program_lookup.h"

#include <QDir>

QString FindProgram(const TProgramNames& names, const QString& finderDir,
                    const QStringList& pathDirs,
                    const std::function<bool(const QString&)>& runnable)
{
    const QDir here(finderDir);
    QStringList candidates{
        here.filePath(names.Installed), here.filePath(names.Built),
        QDir::cleanPath(here.filePath(QStringLiteral("../%1/%1").arg(names.Built)))};
    for (const QString& dir : pathDirs)
        if (!dir.isEmpty())
            candidates << QDir(dir).filePath(names.Installed);
    for (const QString& candidate : candidates)
        if (runnable(candidate))
            return candidate;
    return {};
}

QStringList OutpadArguments(const QString& ip)
{
    return {QStringLiteral("--address"), ip};
}

QStringList SettingsArguments(const QString& ip, const QString& mask, const QString& gateway)
{
    return {QStringLiteral("--address"), ip,     QStringLiteral("--mask"), mask,
            QStringLiteral("--gateway"), gateway};
}
