#include "emulator_process.h"

#include <QDeadlineTimer>
#include <QDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace
{
const QString ListeningPrefix = QStringLiteral("listening on ");
const QString NotListeningPrefix = QStringLiteral("not listening");
const QString OpenedPrefix = QStringLiteral("connection opened from ");
const QString ClosedPrefix = QStringLiteral("connection closed from ");
} // namespace

TEmulatorProcess::TEmulatorProcess(QObject* parent) : QObject(parent) {}

TEmulatorProcess::~TEmulatorProcess()
{
    Stop();
}

QString TEmulatorProcess::ProgramPath() const
{
    if (!program.isEmpty())
        return program;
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
    errorOutput.clear();
    failure.clear();
    listening = false;
    opened = 0;
    closed = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        incoming.clear();
        incomingErrors.clear();
        outputEnded = false;
    }

    const QByteArray path = ProgramPath().toLocal8Bit();
    std::vector<QByteArray> arguments{path, "--listen", listen.toLocal8Bit()};
    for (const QString& argument : extra)
        arguments.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        failure =
            QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        failure =
            QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        close(out[0]);
        close(out[1]);
        return false;
    }
    // The child gets no descriptor of the test's beyond its three standard
    // ones, so a socket the test holds cannot stay open in the emulator.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const int spawnError =
        posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawnError != 0) {
        pid = -1;
        close(out[0]);
        close(err[0]);
        failure = QStringLiteral("cannot start %1: %2")
                      .arg(ProgramPath(), QString::fromLocal8Bit(strerror(spawnError)));
        return false;
    }
    reaped = false;
    reader = std::thread([this, outFd = out[0], errFd = err[0]] { Read(outFd, errFd); });

    if (WaitUntil([this] { return listening || FindLine(NotListeningPrefix) >= 0; }, timeoutMs) &&
        listening)
        return true;
    failure = QStringLiteral("emulator not listening; output: %1; errors: %2")
                  .arg(lines.join(QLatin1Char('|')), errorOutput);
    return false;
}

void TEmulatorProcess::Read(int outFd, int errFd)
{
    QByteArray partial;
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (pollfd& one : fds) {
            if (one.fd < 0 || one.revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(one.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard<std::mutex> guard(lock);
            if (n <= 0) {
                close(one.fd);
                if (one.fd == outFd) {
                    if (!partial.isEmpty())
                        incoming.push_back(partial);
                    outputEnded = true;
                }
                one.fd = -1;
                --open;
            } else if (one.fd == outFd) {
                partial.append(buffer, n);
                qsizetype start = 0;
                qsizetype end;
                while ((end = partial.indexOf('\n', start)) >= 0) {
                    incoming.push_back(partial.mid(start, end - start));
                    start = end + 1;
                }
                partial.remove(0, start);
            } else {
                incomingErrors.append(buffer, n);
            }
            arrived.notify_all();
        }
    }
}

void TEmulatorProcess::Sync() const
{
    std::vector<QByteArray> taken;
    {
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(incoming);
        if (!incomingErrors.isEmpty()) {
            errorOutput += QString::fromLocal8Bit(incomingErrors);
            incomingErrors.clear();
        }
    }
    for (const QByteArray& raw : taken) {
        const QString line = QString::fromLocal8Bit(raw);
        if (line.startsWith(ListeningPrefix)) {
            const QString where = line.mid(ListeningPrefix.size());
            const int colon = where.lastIndexOf(QLatin1Char(':'));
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
    }
}

void TEmulatorProcess::Stop()
{
    if (pid > 0) {
        if (!reaped) {
            kill(pid, SIGKILL);
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
        reaped = false;
    }
    // The pipes end with the process.
    if (reader.joinable())
        reader.join();
    Sync();
    listening = false;
}

bool TEmulatorProcess::IsRunning() const
{
    if (pid <= 0 || reaped)
        return false;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid)
        reaped = true;
    return !reaped;
}

bool TEmulatorProcess::IsListening() const
{
    Sync();
    return listening;
}

QString TEmulatorProcess::Host() const
{
    Sync();
    return host;
}

quint16 TEmulatorProcess::Port() const
{
    Sync();
    return port;
}

QString TEmulatorProcess::Address() const
{
    Sync();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

const QStringList& TEmulatorProcess::Lines() const
{
    Sync();
    return lines;
}

QString TEmulatorProcess::ErrorOutput() const
{
    Sync();
    return errorOutput;
}

int TEmulatorProcess::ConnectionsOpened() const
{
    Sync();
    return opened;
}

int TEmulatorProcess::ConnectionsClosed() const
{
    Sync();
    return closed;
}

int TEmulatorProcess::OpenConnections() const
{
    Sync();
    return opened - closed;
}

int TEmulatorProcess::FindLine(const QString& prefix, int fromLine) const
{
    Sync();
    for (int i = qMax(0, fromLine); i < lines.size(); ++i)
        if (lines.at(i).startsWith(prefix))
            return i;
    return -1;
}

int TEmulatorProcess::CountLines(const QString& prefix) const
{
    Sync();
    int count = 0;
    for (const QString& line : lines)
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

template <typename Condition> bool TEmulatorProcess::WaitUntil(Condition done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        Sync();
        if (done())
            return true;
        std::unique_lock<std::mutex> guard(lock);
        if (incoming.empty() && incomingErrors.isEmpty()) {
            // Nothing new will come once the output ended.
            if (outputEnded || deadline.hasExpired())
                return false;
            if (deadline.isForever())
                arrived.wait(guard);
            else
                arrived.wait_for(guard, std::chrono::milliseconds(deadline.remainingTime()));
        }
    }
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

bool TEmulatorProcess::WaitForLineCount(const QString& prefix, int count, int timeoutMs)
{
    return WaitUntil([&] { return CountLines(prefix) >= count; }, timeoutMs);
}
