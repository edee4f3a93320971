// kvq-bridge under load, with a real Mosquitto broker, emulated boards and
// the real bridge, all on loopback (run it inside `unshare -n`):
//   1. one board at --poll 500: the time from publishing a command to the
//      board's write, median and 99th percentile;
//   2. N boards (default 1000, one emulator process) at --poll 1000: the
//      bridge's CPU while it polls them, and a command's time to one board
//      among them;
//   3. with --soak-seconds S: a command every second for S seconds, the
//      bridge's memory and open descriptors sampled every 10 s.
// The figures and how they were taken are in docs/performance.md.
#include "bridge_process.h"
#include "broker_process.h"
#include "emulator_process.h"
#include "mqtt_probe.h"
#include "sample_stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr int PerEmulator = 500;

struct TOptions {
    int boards = 1000;
    int commands = 200;
    int cpuSeconds = 30;
    int soakSeconds = 0;
};

// utime + stime of a process, in seconds.
double CpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // Fields after the command name, which is in brackets and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

long ResidentKiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

int OpenDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The ids of the boards of one emulator process, from its "mac" lines.
QStringList BoardIds(TEmulatorProcess& emulator, int count)
{
    QStringList ids;
    for (const QString& line : QStringList(emulator.Lines()))
        if (line.startsWith(QStringLiteral("mac ")))
            ids.append(line.mid(4, 17).remove(':'));
    return ids.mid(0, count);
}

// Publishes `count` commands to one board, each once the one before was
// written, and returns the times from publish to the board's write (ms).
TSampleStats CommandLatency(TMqttProbe& probe, TEmulatorProcess& emulator, const QString& id,
                            int count)
{
    TSampleStats stats;
    const QString topic = QStringLiteral("kvq7720/%1/outputs/set").arg(id);
    for (int i = 0; i < count; ++i) {
        const int written = emulator.CountLines(QStringLiteral("outputs "));
        const QByteArray payload = (i % 2 == 0) ? "0x5A" : "0xA5";
        QElapsedTimer timer;
        timer.start();
        if (!probe.Publish(topic, payload) ||
            !emulator.WaitForLineCount(QStringLiteral("outputs "), written + 1, 20000)) {
            fprintf(stderr, "command %d was not written\n", i);
            break;
        }
        stats.Add(double(timer.nsecsElapsed()) / 1e6);
    }
    return stats;
}

void PrintLatency(const char* what, const TSampleStats& stats)
{
    printf("%s: %zu commands, median %.2f ms, p99 %.2f ms\n", what, stats.Count(), stats.Median(),
           stats.P99());
    fflush(stdout);
}

bool StartBridge(TBridgeProcess& bridge, const TBrokerProcess& broker, const QStringList& boards,
                 int pollMs)
{
    bridge.SetProgram(QDir(QCoreApplication::applicationDirPath()).filePath("kvq-bridge"));
    QStringList arguments{"--broker",       QStringLiteral("127.0.0.1:%1").arg(broker.Port()),
                          "--poll",         QString::number(pollMs),
                          "--no-discovery", "--client-id",
                          "bench"};
    return bridge.Start(arguments + boards);
}

int Fail(const QString& why)
{
    fprintf(stderr, "bridge_bench: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TOptions options;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == "--boards")
            options.boards = qBound(1, value, 1024);
        else if (arguments[i] == "--commands")
            options.commands = qMax(1, value);
        else if (arguments[i] == "--cpu-seconds")
            options.cpuSeconds = qMax(1, value);
        else if (arguments[i] == "--soak-seconds")
            options.soakSeconds = qMax(0, value);
        else
            return Fail("usage: bridge_bench [--boards N] [--commands N] [--cpu-seconds S] "
                        "[--soak-seconds S]");
    }
    RaiseDescriptorLimit();
    const QString emulatorPath =
        QDir(QCoreApplication::applicationDirPath()).filePath("board-emulator");

    TBrokerProcess broker;
    if (!broker.Start())
        return Fail(broker.Failure());

    // 1. One board.
    {
        TEmulatorProcess emulator;
        emulator.SetProgram(emulatorPath);
        if (!emulator.Start() || !emulator.WaitForLine("mac "))
            return Fail(emulator.Failure());
        const QString id = BoardIds(emulator, 1).value(0);
        TMqttProbe probe;
        TBridgeProcess bridge;
        if (!probe.Connect(broker.Port(), {"kvq7720/+/status"}) ||
            !StartBridge(bridge, broker, {emulator.Address()}, 500) ||
            !probe.WaitFor(QStringLiteral("kvq7720/%1/status").arg(id), "online"))
            return Fail("the bridge did not bring one board online");
        PrintLatency("one board, --poll 500",
                     CommandLatency(probe, emulator, id, options.commands));
        bridge.Terminate();
    }

    // 2. Many boards, at most PerEmulator in each emulator process (which
    // serves at most 512 connections), on 127.0.0.1, 127.0.4.1, ... and up.
    std::vector<std::unique_ptr<TEmulatorProcess>> emulators;
    QStringList addresses;
    QStringList ids;
    for (int first = 0; first < options.boards; first += PerEmulator) {
        const int count = qMin(PerEmulator, options.boards - first);
        emulators.push_back(std::make_unique<TEmulatorProcess>());
        TEmulatorProcess& emulator = *emulators.back();
        emulator.SetProgram(emulatorPath);
        const QString listen = QStringLiteral("127.0.%1.1:0").arg(first / PerEmulator * 4);
        if (!emulator.Start({"--listen", listen, "--boards", QString::number(count)}, 60000) ||
            !emulator.WaitForLineCount("listening on ", count, 60000))
            return Fail("emulator: " + emulator.Failure());
        for (const QString& line : QStringList(emulator.Lines()))
            if (line.startsWith("listening on "))
                addresses.append(line.mid(13));
        ids += BoardIds(emulator, count);
    }
    TMqttProbe probe;
    TBridgeProcess bridge;
    QElapsedTimer startup;
    startup.start();
    if (!probe.Connect(broker.Port(), {"kvq7720/+/status"}) ||
        !StartBridge(bridge, broker, addresses, 1000) ||
        !probe.WaitForTopicsWith("online", options.boards, 120000))
        return Fail("not every board came online");
    printf("%d boards, --poll 1000: all online after %.2f s\n", options.boards,
           double(startup.elapsed()) / 1000);
    const qint64 pid = bridge.ProcessId();
    const double cpuBefore = CpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(unsigned(options.cpuSeconds));
    const double cpu = (CpuSeconds(pid) - cpuBefore) / (double(wall.elapsed()) / 1000);
    printf("%d boards, --poll 1000: bridge CPU %.1f %% of one core over %d s, %d threads, "
           "RSS %ld KiB, %d descriptors\n",
           options.boards, cpu * 100, options.cpuSeconds,
           int(QDir(QStringLiteral("/proc/%1/task").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size()),
           ResidentKiB(pid), OpenDescriptors(pid));
    fflush(stdout);
    const int middle = options.boards / 2;
    PrintLatency("one board among them",
                 CommandLatency(probe, *emulators[size_t(middle / PerEmulator)], ids.value(middle),
                                qMin(options.commands, 100)));

    // 3. The soak: a command a second, samples every 10 s.
    if (options.soakSeconds > 0) {
        printf("soak: seconds rss_kib descriptors cpu_percent_last_10s\n");
        double cpuMark = CpuSeconds(pid);
        for (int second = 0; second <= options.soakSeconds; ++second) {
            if (second % 10 == 0) {
                const double now = CpuSeconds(pid);
                printf("soak: %d %ld %d %.1f\n", second, ResidentKiB(pid), OpenDescriptors(pid),
                       (now - cpuMark) * 10);
                fflush(stdout);
                cpuMark = now;
            }
            QElapsedTimer tick;
            tick.start();
            const QString id = ids.value(second % options.boards);
            probe.Publish(QStringLiteral("kvq7720/%1/outputs/set").arg(id),
                          second % 2 == 0 ? "0x0F" : "0xF0");
            QThread::msleep(quint64(qMax<qint64>(0, 1000 - tick.elapsed())));
        }
    }
    const int status = bridge.Terminate(60000);
    printf("bridge stopped with status %d\n", status);
    return status == 0 ? 0 : 1;
}
