#pragma once

// A real board-emulator process for tests.
//
//   TEmulatorProcess board;
//   QVERIFY2(board.Start({"--slow-ms", "50"}), qPrintable(board.Failure()));
//   uint32_t handle = VCN_Connect(board.Address().toLatin1(), 0);
//   ...
//   QVERIFY(board.WaitForLine("outputs 0x7E"));
//
// Start() runs $GUIDE_BIN_DIR/board-emulator with --listen 127.0.0.1:0 (the
// emulator picks a free port and prints it) plus the extra arguments, and
// returns once the emulator printed its "listening on HOST:PORT" line.
// Host(), Port() and Address() follow the latest such line, so they show the
// new address after the board moved (e.g. to 127.0.0.2). Every line the
// emulator prints is kept in Lines(). Stop() kills the process by its own
// handle and waits for it; the destructor does the same. Restart() starts it
// again on the same port with the same arguments, e.g. after a test killed
// it to cut connections. All waits are bounded and wake on the process's
// output, not on sleeps. Not thread-safe: use it from the test's thread.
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
#include <QProcess>
#include <QString>
#include <QStringList>

class TEmulatorProcess : public QObject
{
    Q_OBJECT
public:
    explicit TEmulatorProcess(QObject* parent = nullptr);
    ~TEmulatorProcess() override;

    // $GUIDE_BIN_DIR/board-emulator
    static QString ProgramPath();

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
    bool IsListening() const { return listening; }
    QString Host() const { return host; }
    quint16 Port() const { return port; }
    QString Address() const; // "HOST:PORT", as VCN_Connect takes it

    // Lines printed on standard output so far, without line ends.
    const QStringList& Lines() const { return lines; }
    // Standard error output so far.
    QString ErrorOutput() const { return errorOutput; }
    // Why the last Start or Restart failed.
    QString Failure() const { return failure; }

    // Waits until a line that starts with `prefix` is printed at index
    // fromLine or later (earlier lines count too if already there). False
    // after timeoutMs or when the process ended without it.
    bool WaitForLine(const QString& prefix, int timeoutMs = 3000, int fromLine = 0);
    // Index of the first line at or after fromLine starting with prefix, or -1.
    int FindLine(const QString& prefix, int fromLine = 0) const;

    // Connections the emulator reported opened and closed, and the
    // difference: the connections it holds now.
    int ConnectionsOpened() const { return opened; }
    int ConnectionsClosed() const { return closed; }
    int OpenConnections() const { return opened - closed; }
    // Waits until exactly `count` connections are open. False after
    // timeoutMs (with the count still different) or when the process ended.
    bool WaitForOpenConnections(int count, int timeoutMs = 3000);
    // Waits until at least `count` connections have closed since the start.
    bool WaitForConnectionsClosed(int count, int timeoutMs = 3000);

signals:
    void LineReceived(const QString& line);

private:
    bool Launch(const QString& listen, int timeoutMs);
    void ReadOutput();
    template <typename Condition> bool WaitUntil(Condition done, int timeoutMs);

    QProcess process;
    QStringList extra;
    QStringList lines;
    QByteArray partialLine;
    QString errorOutput;
    QString failure;
    QString host;
    quint16 port = 0;
    bool listening = false;
    int opened = 0;
    int closed = 0;
};
