#include "emulator_process.h"

#include <QDeadlineTimer>
#include <QDir>

namespace
{
const QString ListeningPrefix = QStringLiteral("listening on ");
const QString NotListeningPrefix = QStringLiteral("not listening");
const QString OpenedPrefix = QStringLiteral("connection opened from ");
const QString ClosedPrefix = QStringLiteral("connection closed from ");
} // namespace

TEmulatorProcess::TEmulatorProcess(QObject* parent) : QObject(parent)
{
    connect(&process, &QProcess::readyReadStandardOutput, this, &TEmulatorProcess::ReadOutput);
    connect(&process, &QProcess::readyReadStandardError, this,
            [this] { errorOutput += QString::fromLocal8Bit(process.readAllStandardError()); });
}

TEmulatorProcess::~TEmulatorProcess()
{
    Stop();
}

QString TEmulatorProcess::ProgramPath()
{
    return QDir(qEnvironmentVariable("GUIDE_BIN_DIR")).filePath(QStringLiteral("board-emulator"));
}

bool TEmulatorProcess::Start(const QStringList& extraArguments, int timeoutMs)
{
    extra = extraArguments;
    return Launch(QStringLiteral("127.0.0.1:0"), timeoutMs);
}

bool TEmulatorProcess::Restart(int timeoutMs)
{
    return Launch(QStringLiteral("127.0.0.1:%1").arg(port), timeoutMs);
}

bool TEmulatorProcess::Launch(const QString& listen, int timeoutMs)
{
    Stop();
    lines.clear();
    partialLine.clear();
    errorOutput.clear();
    failure.clear();
    listening = false;
    opened = 0;
    closed = 0;
    process.setProgram(ProgramPath());
    process.setArguments(QStringList{QStringLiteral("--listen"), listen} + extra);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs)) {
        failure = QStringLiteral("cannot start %1: %2").arg(ProgramPath(), process.errorString());
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (!listening && FindLine(NotListeningPrefix) < 0) {
        if (process.state() != QProcess::Running || deadline.hasExpired() ||
            !process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    ReadOutput();
    if (listening)
        return true;
    failure = QStringLiteral("emulator not listening; output: %1; errors: %2")
                  .arg(lines.join(QLatin1Char('|')), errorOutput);
    return false;
}

void TEmulatorProcess::Stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    ReadOutput();
    listening = false;
}

bool TEmulatorProcess::IsRunning() const
{
    return process.state() == QProcess::Running;
}

QString TEmulatorProcess::Address() const
{
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

void TEmulatorProcess::ReadOutput()
{
    if (!process.isOpen())
        return; // never started
    partialLine += process.readAllStandardOutput();
    int end;
    while ((end = partialLine.indexOf('\n')) >= 0) {
        QString line = QString::fromLocal8Bit(partialLine.left(end));
        partialLine.remove(0, end + 1);
        if (line.startsWith(ListeningPrefix)) {
            QString where = line.mid(ListeningPrefix.size());
            int colon = where.lastIndexOf(QLatin1Char(':'));
            host = where.left(colon);
            port = static_cast<quint16>(where.mid(colon + 1).toUInt());
            listening = true;
        } else if (line.startsWith(NotListeningPrefix)) {
            listening = false;
        } else if (line.startsWith(OpenedPrefix)) {
            ++opened;
        } else if (line.startsWith(ClosedPrefix)) {
            ++closed;
        }
        lines.append(line);
        emit LineReceived(line);
    }
}

int TEmulatorProcess::FindLine(const QString& prefix, int fromLine) const
{
    for (int i = qMax(0, fromLine); i < lines.size(); ++i)
        if (lines.at(i).startsWith(prefix))
            return i;
    return -1;
}

template <typename Condition> bool TEmulatorProcess::WaitUntil(Condition done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    ReadOutput();
    while (!done()) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return false;
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        ReadOutput();
    }
    return true;
}

bool TEmulatorProcess::WaitForLine(const QString& prefix, int timeoutMs, int fromLine)
{
    return WaitUntil([&] { return FindLine(prefix, fromLine) >= 0; }, timeoutMs);
}

bool TEmulatorProcess::WaitForOpenConnections(int count, int timeoutMs)
{
    return WaitUntil([&] { return OpenConnections() == count; }, timeoutMs);
}

bool TEmulatorProcess::WaitForConnectionsClosed(int count, int timeoutMs)
{
    return WaitUntil([&] { return closed >= count; }, timeoutMs);
}
