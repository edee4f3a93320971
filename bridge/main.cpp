// kvq-bridge: every board of its list on an MQTT broker. One library
// connection per board, a few worker threads for all of them, one broker
// connection; exits 0 on SIGINT or SIGTERM after publishing "offline".
#include "bridge.h"
#include "bridge_options.h"
#include "event_log.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>

namespace
{

constexpr int ExitFailed = 1;

// The first line of the file, without its line end.
bool ReadPassword(const std::string& path, std::string* password)
{
    std::ifstream file(path);
    if (!file)
        return false;
    std::getline(file, *password);
    if (!password->empty() && password->back() == '\r')
        password->pop_back();
    return true;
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
    if (!config.passwordFile.empty() && !ReadPassword(config.passwordFile, &password)) {
        std::cerr << "kvq-bridge: " << config.passwordFile << ": cannot read the password file\n";
        return bridge::ExitUsage;
    }
    RaiseDescriptorLimit();
    // Every thread started from here on leaves the stop signals to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A broker or board that closes a socket must not kill the process.
    signal(SIGPIPE, SIG_IGN);

    bridge::TBridge bridge(config, password);
    std::string why;
    if (!bridge.Start(&why)) {
        std::cerr << "kvq-bridge: " << why << "\n";
        return ExitFailed;
    }
    int received = 0;
    sigwait(&stopSignals, &received);
    bridge::LogEvent(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    bridge.Stop();
    return 0;
}
