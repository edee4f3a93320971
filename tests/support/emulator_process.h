#pragma once

// A real board-emulator process for tests.
//
//   TEmulatorProcess board;
//   QVERIFY2(board.Start({"--slow-ms", "50"}), qPrintable(board.Failure()));
//   uint32_t handle = VCN_Connect(board.Address().toLatin1(), 0);
//   ...
//   QVERIFY(board.WaitForLine("outputs 0x7E"));
//
// Start() runs $GUIDE_BIN_DIR/board-emulator (or the program given to
// SetProgram) with --listen 127.0.0.1:0 (the
// emulator picks a free port and prints it) plus the extra arguments, and
// returns once the emulator printed its "listening on HOST:PORT" line.
// Host(), Port() and Address() follow the latest such line, so they show the
// new address after the board moved (e.g. to 127.0.0.2). Every line the
// emulator prints is kept in Lines(). Stop() kills the process by its own
// handle and waits for it; the destructor does the same. Restart() starts it
// again on the same port with the same arguments, e.g. after a test killed
// it to cut connections. All waits are bounded and wake on the process's
// output, not on sleeps.
//
// A thread of its own reads the output all the time, so the emulator never
// stalls on a full pipe while the caller is busy (it prints a line per
// write), and no event loop is needed. Tests and benchmarks both start the
// emulator through this class. Not thread-safe: use an object from one
// thread only.
//
// The emulator prints "connection opened from HOST:PORT" and "connection
// closed from HOST:PORT" for each client, so a test sees the board's side:
//
//   QVERIFY(board.WaitForOpenConnections(1));
//   VCN_Disconnect(handle);
//   QVERIFY(board.WaitForConnectionsClosed(1));
//
// The counts cover the current process: Start and Restart set them to 0.

#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class TEmulatorProcess : public QObject
{
    Q_OBJECT
public:
    explicit TEmulatorProcess(QObject* parent = nullptr);
    ~TEmulatorProcess() override;

    // $GUIDE_BIN_DIR/board-emulator unless SetProgram named another.
    QString ProgramPath() const;
    // For callers without $GUIDE_BIN_DIR, e.g. the benchmarks.
    void SetProgram(const QString& path) { program = path; }

    // Starts the emulator on 127.0.0.1 and a free port. False (see
    // Failure()) if it does not report listening within timeoutMs, exits,
    // or reports that it is not listening (e.g. a state file names an
    // address this host lacks). A running emulator is stopped first.
    bool Start(const QStringList& extraArguments = {}, int timeoutMs = 5000);
    // Starts it again with --listen 127.0.0.1:Port() and the same extra
    // arguments (stopping it first if it still runs). A state file among
    // the arguments may make it listen elsewhere; Host() tells.
    bool Restart(int timeoutMs = 5000);
    // Kills the process (SIGKILL, by its own handle) and waits for its end.
    // Connections to it break at once, as when a board loses power.
    void Stop();

    bool IsRunning() const;
    // Whether the emulator currently accepts connections (its latest
    // "listening on" line was not followed by a "not listening" one).
    bool IsListening() const;
    QString Host() const;
    quint16 Port() const;
    QString Address() const; // "HOST:PORT", as VCN_Connect takes it

    // Lines printed on standard output so far, without line ends. Every
    // member call may append to it: walk a copy if the loop calls others.
    const QStringList& Lines() const;
    // Standard error output so far.
    QString ErrorOutput() const;
    // Why the last Start or Restart failed.
    QString Failure() const { return failure; }

    // Waits until a line that starts with `prefix` is printed at index
    // fromLine or later (earlier lines count too if already there). False
    // after timeoutMs or when the process ended without it.
    bool WaitForLine(const QString& prefix, int timeoutMs = 3000, int fromLine = 0);
    // Index of the first line at or after fromLine starting with prefix, or -1.
    int FindLine(const QString& prefix, int fromLine = 0) const;
    // How many lines so far start with prefix, e.g. "outputs " for writes.
    int CountLines(const QString& prefix) const;
    // Waits until CountLines(prefix) reaches count.
    bool WaitForLineCount(const QString& prefix, int count, int timeoutMs = 3000);

    // Connections the emulator reported opened and closed, and the
    // difference: the connections it holds now.
    int ConnectionsOpened() const;
    int ConnectionsClosed() const;
    int OpenConnections() const;
    // Waits until exactly `count` connections are open. False after
    // timeoutMs (with the count still different) or when the process ended.
    bool WaitForOpenConnections(int count, int timeoutMs = 3000);
    // Waits until at least `count` connections have closed since the start.
    bool WaitForConnectionsClosed(int count, int timeoutMs = 3000);

private:
    bool Launch(const QString& listen, int timeoutMs);
    void Read(int outFd, int errFd); // the reader thread
    // Takes over what the reader thread collected and reads the lines.
    void Sync() const;
    template <typename Condition> bool WaitUntil(Condition done, int timeoutMs);

    QString program;
    QStringList extra;
    QString failure;
    pid_t pid = -1;
    mutable bool reaped = false;
    std::thread reader;

    // Filled by the reader thread.
    mutable std::mutex lock;
    std::condition_variable arrived;
    mutable std::vector<QByteArray> incoming;
    mutable QByteArray incomingErrors;
    bool outputEnded = false;

    // What the caller sees, brought up to date by Sync().
    mutable QStringList lines;
    mutable QString errorOutput;
    mutable QString host;
    mutable quint16 port = 0;
    mutable bool listening = false;
    mutable int opened = 0;
    mutable int closed = 0;
};
