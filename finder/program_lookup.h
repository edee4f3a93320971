#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Where the finder finds settings and outpad: installed they are kvq-settings
// and kvq-outpad beside it; in the build tree every program lands in one bin/
// folder under its target name (or in a folder of its own, ../settings/settings).
struct TProgramNames {
    QString Installed; // "kvq-settings"
    QString Built;     // "settings"
};

// The first of: finderDir/Installed, finderDir/Built, finderDir/../Built/Built,
// then Installed in each folder of pathDirs, that `runnable` accepts. Empty
// when none is.
QString FindProgram(const TProgramNames& names, const QString& finderDir,
                    const QStringList& pathDirs,
                    const std::function<bool(const QString&)>& runnable);

// The arguments for a board: outpad gets its address; settings also its mask
// and gateway ("0.0.0.0" for none), so that the panel shows the board's own.
QStringList OutpadArguments(const QString& ip);
QStringList SettingsArguments(const QString& ip, const QString& mask, const QString& gateway);
