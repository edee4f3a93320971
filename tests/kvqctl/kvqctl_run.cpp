#include "kvqctl_run.h"

#include <QDir>
#include <QElapsedTimer>

QString ProgramPath()
{
    return QDir(qEnvironmentVariable("GUIDE_BIN_DIR")).filePath(QStringLiteral("kvqctl"));
}

TRun Run(const QStringList& arguments, const QByteArray& input, QProcess::ProcessChannelMode mode)
{
    QProcess process;
    process.setProcessChannelMode(mode);
    QElapsedTimer timer;
    timer.start();
    process.start(ProgramPath(), arguments);
    TRun run;
    if (!process.waitForStarted(ProcessGuardMs)) {
        run.err = QStringLiteral("cannot start %1: %2").arg(ProgramPath(), process.errorString());
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(ProcessGuardMs))
        process.kill();
    run.elapsedMs = timer.elapsed();
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    if (mode != QProcess::MergedChannels)
        run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString Describe(const TRun& run)
{
    return QStringLiteral("exit %1%2 after %3 ms\nstdout: %4\nstderr: %5")
        .arg(run.exitCode)
        .arg(run.crashed ? QStringLiteral(" (crashed)") : QString())
        .arg(run.elapsedMs)
        .arg(run.out, run.err);
}

QStringList Fill(QStringList arguments, const QStringList& addresses)
{
    for (QString& argument : arguments)
        for (int i = int(addresses.size()); i >= 1; --i)
            argument.replace(QStringLiteral("@%1").arg(i), addresses.at(i - 1));
    return arguments;
}
