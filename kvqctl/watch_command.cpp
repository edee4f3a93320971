#include "watch_command.h"

#include "vcethw.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace kvqctl
{
namespace
{

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void PrintError(TOutputForm form, const std::string& host, int code)
{
    if (form == TOutputForm::Json)
        printf("%s\n", ErrorJson(host, code).c_str());
    fflush(stdout);
    fprintf(stderr, "%s\n", ErrorLine(host, code).c_str());
}

// Sleeps for the interval unless a stop signal comes first.
bool WaitForStop(uint32_t intervalMs)
{
    const sigset_t set = StopSignals();
    timespec wait;
    wait.tv_sec = static_cast<time_t>(intervalMs / 1000);
    wait.tv_nsec = static_cast<long>(intervalMs % 1000) * 1000000L;
    for (;;) {
        const int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal > 0)
            return true;
        if (errno == EAGAIN)
            return false;
        // EINTR from another signal: wait again (a little longer at worst).
    }
}

} // namespace

void BlockStopSignals()
{
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunWatch(TOutputForm form, const std::string& host, uint32_t intervalMs)
{
    errno = 0;
    const uint32_t handle = VCN_Connect(host.c_str(), 0);
    if (handle == 0) {
        PrintError(form, host, errno != 0 ? errno : EIO);
        return 1;
    }
    bool first = true;
    VCN_BoardInfo last{};
    int status = 0;
    do {
        VCN_BoardInfo info{};
        info.size = sizeof info;
        if (const uint32_t code = VCN_GetInfo(handle, &info)) {
            PrintError(form, host, static_cast<int>(code));
            status = 1;
            break;
        }
        if (first || info.outputs != last.outputs || info.status != last.status) {
            printf("%s\n", WatchLine(form, host, info).c_str());
            fflush(stdout);
        }
        first = false;
        last = info;
    } while (!WaitForStop(intervalMs));
    VCN_Disconnect(handle);
    return status;
}

} // namespace kvqctl
