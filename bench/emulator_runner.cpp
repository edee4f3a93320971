/*
 * Runs a child process with its output on a pipe and counts the lines starting with "outputs ".
 * Start reads the first line itself to learn the port, then hands the pipe's read end to a thread
 * running Drain, which closes it. The atomic counter is all that Drain shares with a waiting
 * caller. Stop ends the child before joining the thread, because Drain returns only when the pipe
 * ends.
 */
#include "emulator_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

TEmulatorRunner::~TEmulatorRunner()
{
    Stop();
}

bool TEmulatorRunner::Start(const std::string& program, const std::vector<std::string>& extra)
{
    Stop();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> arguments = {program, "--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    pid = fork();
    if (pid == 0) {
        // The copy made by dup2 doesn't inherit O_CLOEXEC, so only standard output survives the
        // exec.
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never see the end of the pipe.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    // The first line names the port.
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.compare(0, prefix.size(), prefix) != 0) {
        close(fds[0]);
        Stop();
        return false;
    }
    port = uint16_t(std::stoi(line.substr(prefix.size())));
    outputLines = 0;
    reader = std::thread([this, fd = fds[0]] { Drain(fd); });
    return true;
}

void TEmulatorRunner::Drain(int fd)
{
    char buffer[65536];
    std::string partial;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        partial.append(buffer, size_t(n));
        size_t start = 0, end;
        // A read can end mid-line; the unfinished tail stays in partial until its newline arrives,
        // so no line is missed or counted twice.
        while ((end = partial.find('\n', start)) != std::string::npos) {
            if (partial.compare(start, 8, "outputs ") == 0)
                ++outputLines;
            start = end + 1;
        }
        partial.erase(0, start);
    }
    close(fd);
}

void TEmulatorRunner::Stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    if (reader.joinable())
        reader.join();
}

bool TEmulatorRunner::WaitForOutputLines(long count, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outputLines < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
