#pragma once

// A program run inside a network namespace with `ip netns exec`, which
// enters the namespace and then replaces itself with the program (so
// killing this process kills the program). Keeps every output line.
//
//   TNetnsProcess board;
//   board.Start(segment.Namespace("b10"), emulatorPath, {"--listen", ...});
//   QVERIFY(board.WaitForLine("discovery on "));
//
//   TNetnsProcess::Result found = TNetnsProcess::Run(ns, kvqctlPath, {"find", "--json"});
//
// All waits are bounded and wake on the program's output or end. Not
// thread-safe: use it from the test's thread.

#include <QProcess>
#include <QString>
#include <QStringList>

class TNetnsProcess
{
public:
    TNetnsProcess() = default;
    ~TNetnsProcess();
    TNetnsProcess(const TNetnsProcess&) = delete;
    TNetnsProcess& operator=(const TNetnsProcess&) = delete;

    struct Result {
        bool finished = false; // ended on its own within the time
        int exitCode = -1;
        QString output; // standard output
        QString errors; // standard error
        qint64 elapsedMs = 0;
    };
    // Runs a short program to its end (killed after timeoutMs).
    static Result Run(const QString& netns, const QString& program, const QStringList& arguments,
                      int timeoutMs = 20000);

    bool Start(const QString& netns, const QString& program, const QStringList& arguments,
               int timeoutMs = 5000);
    // Kills the program (SIGKILL by its own handle) and waits for its end.
    void Stop();
    bool IsRunning() const;

    const QStringList& Lines() const { return lines; }
    QString ErrorOutput() const { return errorOutput; }
    // Lines and errors so far on one line, for failure messages.
    QString Transcript();

    // Index of the first line at or after fromLine starting with prefix, or -1.
    int FindLine(const QString& prefix, int fromLine = 0) const;
    int CountLines(const QString& prefix, int fromLine = 0) const;
    // Waits until such a line is there; false after timeoutMs or at the
    // program's end without it.
    bool WaitForLine(const QString& prefix, int timeoutMs = 5000, int fromLine = 0);
    bool WaitForLineCount(const QString& prefix, int count, int timeoutMs = 5000);
    // The program's process id: `ip netns exec` replaced itself with it.
    qint64 ProcessId() const { return process.processId(); }
    // Waits for the program's end and returns its exit code, or -1 when it
    // did not end on its own within timeoutMs (then it is killed).
    int WaitForEnd(int timeoutMs);
    // Collects whatever output arrived so far.
    void ReadOutput();

private:
    template <typename Condition> bool WaitUntil(Condition done, int timeoutMs);

    QProcess process;
    QStringList lines;
    QByteArray partialLine;
    QString errorOutput;
};
