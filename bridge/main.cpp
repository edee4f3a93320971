// kvq-bridge: every board of its list on an MQTT broker. One library
// connection per board, a few worker threads for all of them, one broker
// connection; exits 0 on SIGINT or SIGTERM after publishing "offline".
#include "bridge.h"
#include "bridge_options.h"
#include "event_log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

constexpr int ExitFailed = 1;

// The first line of the file, without its line end. A folder, an
// unreadable file or an empty password is refused (an empty password would
// be sent as one); a file others may read is warned about, as OpenSSH does
// for keys.
bool ReadPassword(const std::string& path, std::string* password, std::string* why)
{
    struct stat status {
    };
    if (stat(path.c_str(), &status) != 0) {
        *why = "cannot read the password file: " + std::string(strerror(errno));
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *why = "the password file is a folder";
        return false;
    }
    std::ifstream file(path);
    if (!file) {
        *why = "cannot read the password file: " + std::string(strerror(errno));
        return false;
    }
    std::getline(file, *password);
    if (!password->empty() && password->back() == '\r')
        password->pop_back();
    if (password->empty()) {
        *why = "the password file is empty: its first line is the password";
        return false;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
        std::cerr << "kvq-bridge: warning: " << path << ": others can read the password file "
                  << "(mode " << mode << "); chmod 600 it, or give it as a systemd credential\n";
    }
    return true;
}

// The state folder exists (made if missing, for runs outside systemd).
bool MakeStateDir(const std::string& path, std::string* why)
{
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    *why = path + ": cannot make the state folder (--state-dir): " + strerror(errno);
    return false;
}

// One descriptor per board and a few more: the usual soft limit of 1024
// would stop a bridge of a thousand boards, so it goes up to the hard limit.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    bridge::TBridgeConfig config;
    const int status = bridge::ReadCommandLine(argc, argv, &config);
    if (status >= 0)
        return status;
    std::string password;
    std::string why;
    if (!config.passwordFile.empty() && !ReadPassword(config.passwordFile, &password, &why)) {
        std::cerr << "kvq-bridge: " << config.passwordFile << ": " << why << "\n";
        return bridge::ExitUsage;
    }
    if (!MakeStateDir(config.stateDir, &why)) {
        std::cerr << "kvq-bridge: " << why << "\n";
        return ExitFailed;
    }
    RaiseDescriptorLimit();
    // Every thread started from here on leaves the stop signals to the main thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A broker or board that closes a socket must not kill the process.
    signal(SIGPIPE, SIG_IGN);

    bridge::TBridge bridge(config, password);
    if (!bridge.Start(&why)) {
        std::cerr << "kvq-bridge: " << why << "\n";
        return ExitFailed;
    }
    int received = 0;
    sigwait(&stopSignals, &received);
    bridge::LogEvent(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    bridge.Stop();
    bridge::FlushEvents();
    return 0;
}
