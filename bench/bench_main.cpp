// guide_bench: timing of the device library, the emulator and the settings
// window's start, each figure next to a baseline measured in the same run so
// that the ratio holds on a noisy machine. Prints a Markdown table.
//
//   guide_bench [--quick]        all sections (--quick: fewer samples)
//   guide_bench --paint-probe M  internal: one start-up measurement (paint_probe.h)
#include "emulator_process.h"
#include "library_calls.h"
#include "paint_probe.h"
#include "sample_stats.h"
#include "vcethw.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct TRow {
    std::string name;
    size_t count;
    double median, p99;
    std::string baseline;
    double baseMedian, baseP99;
    std::string unit;
    std::string target;
    bool pass;
};

std::vector<TRow> rows;
std::vector<std::string> notes;
std::string programDir;
int failures = 0;

std::string Fixed(double value)
{
    char text[32];
    snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
    return text;
}

void AddRow(const std::string& name, const TSampleStats& measured, const std::string& baseline,
            const TSampleStats& base, const std::string& unit, const std::string& target, bool pass)
{
    rows.push_back({name, measured.Count(), measured.Median(), measured.P99(), baseline,
                    base.Median(), base.P99(), unit, target, pass});
}

void PrintTable()
{
    printf("\n| Measure | n | median | p99 | Baseline | median | p99 | ratio (median) | Target | "
           "Met |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const TRow& r : rows) {
        const bool hasBase = r.baseMedian > 0;
        printf("| %s | %zu | %s %s | %s %s | %s | %s | %s | %s | %s | %s |\n", r.name.c_str(),
               r.count, Fixed(r.median).c_str(), r.unit.c_str(), Fixed(r.p99).c_str(),
               r.unit.c_str(), hasBase ? r.baseline.c_str() : "-",
               hasBase ? (Fixed(r.baseMedian) + " " + r.unit).c_str() : "-",
               hasBase ? (Fixed(r.baseP99) + " " + r.unit).c_str() : "-",
               hasBase ? (Fixed(r.median / r.baseMedian) + "x").c_str() : "-", r.target.c_str(),
               r.pass ? "yes" : "**no**");
    }
    for (const std::string& note : notes)
        printf("\n%s", note.c_str());
    printf("\n");
}

bool Fail(const std::string& why)
{
    fprintf(stderr, "guide_bench: %s\n", why.c_str());
    ++failures;
    return false;
}

int RawConnect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One FC15 write of the eight outputs over a bare socket: request out, the
// 12-byte reply in. The emulator's work is the same as for the library.
bool RawWrite(int fd, uint16_t transaction, uint8_t value)
{
    uint8_t frame[14] = {
        uint8_t(transaction >> 8), uint8_t(transaction), 0, 0, 0, 8, 1, 0x0F, 0, 0, 0, 8, 1, value};
    if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) != ssize_t(sizeof frame))
        return false;
    uint8_t reply[12];
    size_t got = 0;
    while (got < sizeof reply) {
        ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return reply[7] == 0x0F;
}

modbus_t* ModbusConnect(uint16_t port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 0, VCN_TIMEOUT_MS * 1000);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

// The emulator beside this program, on 127.0.0.1 and a free port; it
// prints a line starting with WriteLine for every write it carries out.
const QString WriteLine = QStringLiteral("outputs ");

bool StartEmulator(TEmulatorProcess& emulator, const QStringList& extra = {})
{
    emulator.SetProgram(QString::fromStdString(programDir + "/board-emulator"));
    return emulator.Start(extra);
}

void BenchWrites(int samples)
{
    TEmulatorProcess emulator;
    if (!StartEmulator(emulator))
        return void(Fail("emulator did not start"));
    const std::string address = emulator.Address().toStdString();
    int raw = RawConnect(emulator.Port());
    modbus_t* ctx = ModbusConnect(emulator.Port());
    uint32_t handle = VCN_Connect(address.c_str(), 0);
    if (raw < 0 || !ctx || !handle)
        return void(Fail("connect for the write round trip failed"));
    TSampleStats rawTimes, modbusTimes, libraryTimes;
    long writes = 0;
    const int warmUp = samples / 10;
    for (int i = 0; i < warmUp + samples; ++i) {
        const uint8_t value = uint8_t(i);
        uint8_t bits[8];
        for (int b = 0; b < 8; ++b)
            bits[b] = (value >> b) & 1;
        // Rotate the order so no kind always runs first after a pause.
        for (int k = 0; k < 3; ++k) {
            const int kind = (i + k) % 3;
            const double start = NowMicroseconds();
            bool ok = kind == 0   ? RawWrite(raw, uint16_t(i), value)
                      : kind == 1 ? modbus_write_bits(ctx, 0, 8, bits) == 8
                                  : WriteByte(handle, value) == 0;
            const double elapsed = NowMicroseconds() - start;
            if (!ok)
                return void(Fail("a write failed"));
            ++writes;
            if (i < warmUp)
                continue;
            (kind == 0 ? rawTimes : kind == 1 ? modbusTimes : libraryTimes).Add(elapsed);
        }
    }
    const bool allSeen = emulator.WaitForLineCount(WriteLine, int(writes), 5000);
    if (!allSeen)
        Fail("the emulator reported fewer writes than were made");
    AddRow("`VCN_DIO_WriteAll` round trip", libraryTimes, "libmodbus FC15 write", modbusTimes, "µs",
           "median ≤ 1.1x", libraryTimes.Median() <= 1.1 * modbusTimes.Median() && allSeen);
    AddRow("libmodbus FC15 write", modbusTimes, "raw TCP request/reply", rawTimes, "µs",
           "(reference)", true);
    close(raw);
    modbus_close(ctx);
    modbus_free(ctx);
    VCN_Disconnect(handle);
}

void BenchConnects(int samples)
{
    TEmulatorProcess emulator;
    if (!StartEmulator(emulator))
        return void(Fail("emulator did not start"));
    const std::string address = emulator.Address().toStdString();
    TSampleStats tcpTimes, modbusTimes, libraryTimes;
    for (int i = 0; i < samples + 20; ++i) {
        for (int k = 0; k < 3; ++k) {
            const int kind = (i + k) % 3;
            const double start = NowMicroseconds();
            double elapsed = 0;
            if (kind == 0) {
                int fd = RawConnect(emulator.Port());
                elapsed = NowMicroseconds() - start;
                if (fd < 0)
                    return void(Fail("raw connect failed"));
                close(fd);
            } else if (kind == 1) {
                modbus_t* ctx = ModbusConnect(emulator.Port());
                uint16_t identity[2];
                if (!ctx || modbus_read_input_registers(ctx, 0, 2, identity) != 2)
                    return void(Fail("libmodbus connect failed"));
                elapsed = NowMicroseconds() - start;
                modbus_close(ctx);
                modbus_free(ctx);
            } else {
                uint32_t handle = VCN_Connect(address.c_str(), 0);
                elapsed = NowMicroseconds() - start;
                if (!handle)
                    return void(Fail("VCN_Connect failed"));
                VCN_Disconnect(handle);
            }
            if (i >= 20)
                (kind == 0 ? tcpTimes : kind == 1 ? modbusTimes : libraryTimes).Add(elapsed);
        }
    }
    AddRow("`VCN_Connect`", libraryTimes, "TCP connect + libmodbus identity read", modbusTimes,
           "µs", "median ≤ 1.2x", libraryTimes.Median() <= 1.2 * modbusTimes.Median());
    AddRow("TCP connect alone", tcpTimes, "", TSampleStats(), "µs", "(reference)", true);
}

void BenchRefused(int samples)
{
    // Bound but not listening: the kernel refuses at once.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    bind(fd, reinterpret_cast<sockaddr*>(&where), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
    TSampleStats libraryTimes, modbusTimes;
    for (int i = 0; i < samples; ++i) {
        double start = NowMicroseconds();
        errno = 0;
        uint32_t handle = VCN_Connect(address.c_str(), 0);
        const int error = errno;
        libraryTimes.Add(NowMicroseconds() - start);
        if (handle || error != ECONNREFUSED)
            return void(Fail("refused connect: handle or code wrong"));
        start = NowMicroseconds();
        modbus_t* ctx = ModbusConnect(ntohs(where.sin_port));
        modbusTimes.Add(NowMicroseconds() - start);
        if (ctx)
            return void(Fail("libmodbus connected to a closed port"));
    }
    close(fd);
    AddRow("Refused `VCN_Connect` (ECONNREFUSED)", libraryTimes, "refused libmodbus connect",
           modbusTimes, "µs", "p99 < 1000 µs", libraryTimes.P99() < 1000);
}

void BenchSilent(int samples)
{
    TEmulatorProcess emulator;
    if (!StartEmulator(emulator, {"--silent"}))
        return void(Fail("silent emulator did not start"));
    const std::string address = emulator.Address().toStdString();
    TSampleStats libraryTimes, modbusTimes;
    for (int i = 0; i < samples; ++i) {
        double start = NowMicroseconds();
        errno = 0;
        uint32_t handle = VCN_Connect(address.c_str(), 0);
        const int error = errno;
        libraryTimes.Add((NowMicroseconds() - start) / 1000);
        if (handle || error != ETIMEDOUT)
            return void(Fail("silent peer: handle or code wrong"));
        start = NowMicroseconds();
        modbus_t* ctx = ModbusConnect(emulator.Port());
        uint16_t identity[2];
        const bool answered = ctx && modbus_read_input_registers(ctx, 0, 2, identity) == 2;
        modbusTimes.Add((NowMicroseconds() - start) / 1000);
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        if (answered)
            return void(Fail("the silent emulator answered"));
    }
    const double deviation = std::fabs(libraryTimes.Median() - VCN_TIMEOUT_MS) / VCN_TIMEOUT_MS;
    AddRow("Silent peer: `VCN_Connect` fails (ETIMEDOUT)", libraryTimes,
           "libmodbus identity read, same time-out", modbusTimes, "ms",
           "median within 2 % of " + std::to_string(VCN_TIMEOUT_MS) + " ms",
           deviation <= 0.02 && libraryTimes.P99() <= VCN_TIMEOUT_MS * 1.02);
}

void BenchClients(int totalWrites)
{
    TSampleStats oneClient;
    double oneThroughput = 0;
    for (int clients : {1, 8, 32}) {
        TEmulatorProcess emulator;
        if (!StartEmulator(emulator))
            return void(Fail("emulator did not start"));
        const std::string address = emulator.Address().toStdString();
        const int each = totalWrites / clients;
        std::vector<std::vector<double>> times(static_cast<size_t>(clients));
        std::atomic<int> ready{0}, errors{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                uint32_t handle = VCN_Connect(address.c_str(), 0);
                if (!handle)
                    ++errors;
                times[size_t(c)].reserve(size_t(each));
                ++ready;
                while (!go)
                    std::this_thread::yield();
                for (int w = 0; handle && w < each; ++w) {
                    const double start = NowMicroseconds();
                    if (WriteByte(handle, uint8_t(w)) != 0)
                        ++errors;
                    times[size_t(c)].push_back(NowMicroseconds() - start);
                }
                VCN_Disconnect(handle);
            });
        }
        while (ready < clients)
            std::this_thread::yield();
        const double start = NowMicroseconds();
        go = true;
        for (auto& thread : threads)
            thread.join();
        const double seconds = (NowMicroseconds() - start) / 1e6;
        const long made = long(each) * clients;
        const bool allSeen = emulator.WaitForLineCount(WriteLine, int(made), 10000);
        TSampleStats stats;
        for (auto& list : times)
            for (double t : list)
                stats.Add(t);
        const double throughput = double(made) / seconds;
        if (clients == 1) {
            oneClient = stats;
            oneThroughput = throughput;
        }
        char note[200];
        snprintf(note, sizeof note,
                 "- %d client(s): %ld writes in %.2f s = %.0f writes/s (%.2fx one client), "
                 "%d failed calls, %ld reported by the emulator",
                 clients, made, seconds, throughput, throughput / oneThroughput, errors.load(),
                 long(emulator.CountLines(WriteLine)));
        notes.push_back(note);
        AddRow("Emulator, " + std::to_string(clients) + " client(s) writing: latency per write",
               stats, clients == 1 ? "" : "1 client", clients == 1 ? TSampleStats() : oneClient,
               "µs", "nothing lost", errors == 0 && allSeen);
    }
}

struct TProbeRun {
    double appMs = 0;    // process start to application object made
    double windowMs = 0; // ... to window built
    double firstPaintMs = 0;
    double peakKb = 0;
    std::vector<double> images;
    bool ok = false;
};

TProbeRun RunProbe(const char* mode)
{
    TProbeRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    const double start = NowMicroseconds();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string self = programDir + "/guide_bench";
        execl(self.c_str(), self.c_str(), "--paint-probe", mode, nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.peakKb = double(usage.ru_maxrss);
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end - at);
        if (line.compare(0, 4, "app ") == 0)
            run.appMs = (std::stod(line.substr(4)) - start) / 1000;
        else if (line.compare(0, 7, "window ") == 0)
            run.windowMs = (std::stod(line.substr(7)) - start) / 1000;
        else if (line.compare(0, 8, "painted ") == 0)
            run.firstPaintMs = (std::stod(line.substr(8)) - start) / 1000;
        else if (line.compare(0, 7, "images ") == 0)
            run.images.push_back(std::stod(line.substr(7)));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.firstPaintMs > 0;
    return run;
}

void BenchStartup(int samples)
{
    TSampleStats paint, basePaint, memory, baseMemory, images;
    TSampleStats stages[2][3]; // settings, baseline x app, build, show to paint
    for (int i = 0; i < samples + 1; ++i) {
        TProbeRun settings = RunProbe("settings");
        TProbeRun baseline = RunProbe("baseline");
        if (!settings.ok || !baseline.ok)
            return void(Fail("a start-up probe failed"));
        if (i == 0)
            continue; // the first start fills the file cache
        for (int k = 0; k < 2; ++k) {
            const TProbeRun& r = k == 0 ? settings : baseline;
            stages[k][0].Add(r.appMs);
            stages[k][1].Add(r.windowMs - r.appMs);
            stages[k][2].Add(r.firstPaintMs - r.windowMs);
        }
        paint.Add(settings.firstPaintMs);
        basePaint.Add(baseline.firstPaintMs);
        memory.Add(settings.peakKb / 1024);
        baseMemory.Add(baseline.peakKb / 1024);
    }
    char note[300];
    snprintf(note, sizeof note,
             "- Start-up stages, median ms, settings vs baseline: process start to application "
             "object %.1f vs %.1f; building the window %.1f vs %.1f; show to end of first paint "
             "%.1f vs %.1f",
             stages[0][0].Median(), stages[1][0].Median(), stages[0][1].Median(),
             stages[1][1].Median(), stages[0][2].Median(), stages[1][2].Median());
    notes.push_back(note);
    AddRow("`settings` start to first paint", paint, "QWidget + QLabel, same photograph", basePaint,
           "ms", "≤ 1.3x", paint.Median() <= 1.3 * basePaint.Median());
    AddRow("`settings` peak memory (RSS)", memory, "QWidget + QLabel, same photograph", baseMemory,
           "MiB", "≤ 1.3x", memory.Median() <= 1.3 * baseMemory.Median());
    TProbeRun withImages = RunProbe("settings-images");
    if (!withImages.ok || withImages.images.empty())
        return void(Fail("the highlight image probe failed"));
    for (double t : withImages.images)
        images.Add(t / 1000);
    AddRow("Images of all seven highlights (`MakeImages`)", images, "", TSampleStats(), "ms",
           "a few ms", images.Median() <= 5);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && strcmp(argv[1], "--paint-probe") == 0)
        return RunPaintProbe(argc, argv, argv[2]);
    const bool quick = argc >= 2 && strcmp(argv[1], "--quick") == 0;

    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    self[length] = '\0';
    programDir = std::string(self).substr(0, std::string(self).rfind('/'));
    // Start-up probes: headless on a 1024x768 screen, as the tests run.
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" GUIDE_SOURCE_DIR "/tests/screen1024.json", 1);
    setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
    char runtimeDir[] = "/tmp/guide_bench.XXXXXX";
    if (mkdtemp(runtimeDir))
        setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    signal(SIGPIPE, SIG_IGN);

    fprintf(stderr, "write round trips...\n");
    BenchWrites(quick ? 1000 : 10000);
    fprintf(stderr, "connects...\n");
    BenchConnects(quick ? 100 : 500);
    BenchRefused(quick ? 100 : 1000);
    fprintf(stderr, "silent peer...\n");
    BenchSilent(quick ? 3 : 10);
    fprintf(stderr, "concurrent clients...\n");
    BenchClients(quick ? 8000 : 64000);
    fprintf(stderr, "start-up...\n");
    BenchStartup(quick ? 5 : 20);
    PrintTable();
    return failures == 0 ? 0 : 1;
}
