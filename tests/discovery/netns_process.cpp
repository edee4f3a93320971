/*
 * Runs programs through `ip netns exec`, either to their end in one call or as a background child
 * whose output a test follows. Run() uses a child of its own and touches no object state. For the
 * background child, Start() launches it and ReadOutput() moves what the pipes hold into the stored
 * lines, which the searches look through. The waits with a timeout loop over that reading until
 * their condition holds, the program ends or time is up. FindLine() and CountLines() see just what
 * an earlier ReadOutput() collected.
 */
#include "netns_process.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStandardPaths>

namespace
{

QString IpProgram()
{
    QString found = QStandardPaths::findExecutable(
        QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                               QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? QStringLiteral("ip") : found;
}

QStringList ExecArguments(const QString& netns, const QString& program,
                          const QStringList& arguments)
{
    return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns, program} + arguments;
}

} // namespace

TNetnsProcess::~TNetnsProcess()
{
    Stop();
}

TNetnsProcess::Result TNetnsProcess::Run(const QString& netns, const QString& program,
                                         const QStringList& arguments, int timeoutMs)
{
    Result result;
    QElapsedTimer timer;
    timer.start();
    QProcess child;
    child.start(IpProgram(), ExecArguments(netns, program, arguments), QIODevice::ReadOnly);
    if (!child.waitForStarted(5000)) {
        result.errors = child.errorString();
        return result;
    }
    result.finished = child.waitForFinished(timeoutMs);
    if (!result.finished) {
        child.kill();
        // The second wait reaps the killed child, so the exit status and the output it left can be
        // read below.
        child.waitForFinished(5000);
    }
    result.elapsedMs = timer.elapsed();
    // A child ended by a signal, including the kill above, gives -1, so its exit code is not
    // mistaken for a real one.
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.output = QString::fromLocal8Bit(child.readAllStandardOutput());
    result.errors = QString::fromLocal8Bit(child.readAllStandardError());
    return result;
}

bool TNetnsProcess::Start(const QString& netns, const QString& program,
                          const QStringList& arguments, int timeoutMs)
{
    // Stop() must come before the clearing: it reads the old program's last output, which would
    // otherwise turn up among the new program's lines.
    Stop();
    lines.clear();
    partialLine.clear();
    errorOutput.clear();
    process.start(IpProgram(), ExecArguments(netns, program, arguments), QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs)) {
        errorOutput = process.errorString();
        return false;
    }
    return true;
}

void TNetnsProcess::Stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    ReadOutput();
}

bool TNetnsProcess::IsRunning() const
{
    return process.state() == QProcess::Running;
}

QString TNetnsProcess::Transcript()
{
    ReadOutput();
    return QStringLiteral("output: %1; errors: %2")
        .arg(lines.join(QLatin1Char('|')), errorOutput.trimmed());
}

void TNetnsProcess::ReadOutput()
{
    // Before the first Start() the process is not an open device, and Stop() from the destructor
    // still comes through here.
    if (!process.isOpen())
        return;
    errorOutput += QString::fromLocal8Bit(process.readAllStandardError());
    // Bytes are kept undecoded until their newline arrives, so a multi-byte character split
    // between two reads stays whole. After "ab\ncd" the line "ab" is stored and "cd" waits; a last
    // line without a newline never reaches lines.
    partialLine += process.readAllStandardOutput();
    int end;
    while ((end = partialLine.indexOf('\n')) >= 0) {
        lines.append(QString::fromLocal8Bit(partialLine.left(end)));
        partialLine.remove(0, end + 1);
    }
}

int TNetnsProcess::FindLine(const QString& prefix, int fromLine) const
{
    for (int i = qMax(0, fromLine); i < lines.size(); ++i)
        if (lines.at(i).startsWith(prefix))
            return i;
    return -1;
}

int TNetnsProcess::CountLines(const QString& prefix, int fromLine) const
{
    int count = 0;
    for (int i = qMax(0, fromLine); i < lines.size(); ++i)
        if (lines.at(i).startsWith(prefix))
            ++count;
    return count;
}

// The condition is tested again after each read and before the state check, so a line printed just
// before the program ended still counts.
template <typename Condition> bool TNetnsProcess::WaitUntil(Condition done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    ReadOutput();
    while (!done()) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return false;
        // At least 1 ms is passed because a negative timeout would make the wait endless.
        process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        ReadOutput();
    }
    return true;
}

bool TNetnsProcess::WaitForLine(const QString& prefix, int timeoutMs, int fromLine)
{
    return WaitUntil([&] { return FindLine(prefix, fromLine) >= 0; }, timeoutMs);
}

bool TNetnsProcess::WaitForLineCount(const QString& prefix, int count, int timeoutMs)
{
    return WaitUntil([&] { return CountLines(prefix) >= count; }, timeoutMs);
}

int TNetnsProcess::WaitForEnd(int timeoutMs)
{
    // A condition that is never true makes this wait for the program's end or the deadline, while
    // output is still collected on the way.
    WaitUntil([] { return false; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        Stop();
        return -1;
    }
    process.waitForFinished(0);
    ReadOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
