// discovery_bench: finding 1,000 boards, finding a board while another host
// floods it, and recovering one board by its MAC, on a segment of network
// namespaces (root only; every find and assign leaves from the computer
// namespace, checked before each send).
//
//   discovery_bench [--runs N]
//
// Prints, for N finds of 1,000 boards (one emulator, 198.18.0.100 onwards
// in 198.18.0.0/15) the time of each VCN_Discover call and the boards
// missed; then N finds of one board while another host sends it 1,000
// finds a second; then the time of an assign (confirmed by the board
// answering at its new address) plus the first successful VCN_Connect
// there, against a plain VCN_Connect. Targets: a find within the default
// time-out plus 10 % with none missed; the flooded board found in every
// run.
#include "netns_process.h"
#include "netns_segment.h"
#include "rogue_host.h"
#include "vcethw.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace
{

// Resolves a helper program next to the benchmark's own executable, so the working directory
// doesn't matter. Needs the QCoreApplication made in main.
QString BinPath(const char* name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(name));
}

// Takes the address with its first octet in the top byte, the form the found boards' ip is
// compared in: 0xC6120064 gives 198.18.0.100.
QString Dotted(uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// Takes its values by copy because it sorts them; the caller's list keeps its run order. An even
// count averages the two middle values: 1, 2, 10, 20 has middle 2 and gives (2 + 10) / 2 = 6. An
// empty list gives 0, so a series without samples prints as 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Always returns false, so a caller can report and give up in one statement.
bool Fail(const QString& why)
{
    fprintf(stderr, "discovery_bench: %s\n", qPrintable(why));
    return false;
}

// Returns only once the emulator has printed its discovery line and one listening line per board,
// so no measurement starts against boards still coming up. Each wait has its own 10 s limit. On
// failure the emulator's transcript goes into the message.
bool StartEmulator(TNetnsProcess& emulator, const QString& netns, const QStringList& arguments,
                   int boards)
{
    if (!emulator.Start(netns, BinPath("board-emulator"), arguments) ||
        !emulator.WaitForLine(QStringLiteral("discovery on "), 10000) ||
        !emulator.WaitForLineCount(QStringLiteral("listening on "), boards, 10000))
        return Fail(QStringLiteral("emulator did not start: %1").arg(emulator.Transcript()));
    return true;
}

// Connects to address until it answers (the board moves shortly after it
// answered the assign), then disconnects. Milliseconds since the timer
// started, or -1; *lastMs: the successful connect alone; *refused: the
// attempts before it.
double ConnectWhenThere(const QByteArray& address, QElapsedTimer& timer, double* lastMs,
                        int* refused)
{
    *refused = 0;
    for (;;) {
        QElapsedTimer attempt;
        attempt.start();
        uint32_t handle = VCN_Connect(address.constData(), 0);
        // Copied straight after the connect, before the timer calls below can overwrite errno.
        int error = errno;
        if (handle != 0) {
            *lastMs = attempt.nsecsElapsed() / 1e6;
            // Read before the disconnect, so that closing the connection is not counted.
            double ms = timer.nsecsElapsed() / 1e6;
            VCN_Disconnect(handle);
            return ms;
        }
        // Refused and unreachable are what a board that has not moved yet can cause, so only these
        // are retried, without a pause. The 3 s run from the start of the caller's timer, which
        // includes the assign, and are checked only after an attempt has ended.
        if ((error != ECONNREFUSED && error != EHOSTUNREACH) || timer.elapsed() > 3000)
            return -1;
        ++*refused;
    }
}

// One VCN_Discover to all from the computer, timed.
bool TimedFind(const TNetnsSegment& segment, std::vector<VCN_BoardInfo>* found, uint32_t* count,
               uint32_t* result, double* ms)
{
    // Set again before every find, since callers reuse the vector and the previous call has
    // written to its entries.
    for (VCN_BoardInfo& info : *found)
        info.size = sizeof info;
    *count = static_cast<uint32_t>(found->size());
    QString why;
    // The timer lives inside the callback so that the time covers VCN_Discover alone, without what
    // RunInComputer does around it.
    if (!segment.RunInComputer(
            [&] {
                QElapsedTimer timer;
                timer.start();
                *result = VCN_Discover(nullptr, 0, found->data(), count);
                *ms = timer.nsecsElapsed() / 1e6;
            },
            &why))
        return Fail(why);
    // True means only that the call was made; its outcome is in *result, which the caller has to
    // check.
    return true;
}

// One board, another host sending it 1,000 finds a second, and finds
// from the computer.
bool Flooded(TNetnsSegment& segment, int runs)
{
    QString why;
    if (!segment.AddHost(QStringLiteral("target"), {QStringLiteral("198.51.100.30/24")}, &why) ||
        !segment.AddHost(QStringLiteral("flood"), {QStringLiteral("198.51.100.66/24")}, &why))
        return Fail(why);
    TNetnsProcess board;
    if (!StartEmulator(board, segment.Namespace(QStringLiteral("target")),
                       {QStringLiteral("--listen"), QStringLiteral("198.51.100.30:502"),
                        QStringLiteral("--discovery"), QStringLiteral("0.0.0.0:7720"),
                        QStringLiteral("--mac"), QStringLiteral("02:4b:56:00:00:1e")},
                       1))
        return false;
    TRogueHost flooder;
    if (!flooder.Open(segment, QStringLiteral("flood"), &why))
        return Fail(why);
    flooder.Flood(0xC633641Eu, 1000); // 198.51.100.30
    int foundRuns = 0;
    std::vector<double> findMs;
    for (int run = 0; run < runs; ++run) {
        // Room for more than the one board expected, so that an extra answer can show up in count.
        std::vector<VCN_BoardInfo> found(4);
        uint32_t count = 0, result = 0;
        double ms = 0;
        if (!TimedFind(segment, &found, &count, &result, &ms))
            return false;
        // Exactly one entry at the target's address counts as found; an extra board or a nonzero
        // result makes the run a miss. This relies on the 1,000 boards having been stopped before.
        const bool seen = result == 0 && count == 1 && found[0].ip == 0xC633641Eu;
        foundRuns += seen;
        // Missed runs are timed too, so the median covers all runs and not just the successful
        // ones.
        findMs.push_back(ms);
    }
    flooder.Stop();
    printf("find while another host floods the board with 1000 finds a second (%d sent): found in "
           "%d of %d runs (median %.1f ms): %s\n",
           flooder.Sent(), foundRuns, runs, Median(findMs), foundRuns == runs ? "met" : "NOT met");
    board.Stop();
    segment.RemoveHost(QStringLiteral("target"));
    segment.RemoveHost(QStringLiteral("flood"));
    // A missed target is only printed; false is kept for a setup or a find that could not be
    // carried out.
    return true;
}

bool Run(int runs)
{
    // Done before Create, so that leftovers of an earlier run don't get in the way of the new
    // segment.
    TNetnsSegment::RemoveStale();
    TNetnsSegment segment(QStringLiteral("b"));
    QString why;
    if (!segment.Create(&why))
        return Fail(why);

    // 1,000 boards for the finds: every address in one batch, one emulator.
    QSet<QString> expected;
    QStringList addresses;
    for (uint32_t i = 0; i < 1000; ++i) {
        const QString ip = Dotted(0xC6120064u + i); // 198.18.0.100 + i
        addresses.append(ip + QStringLiteral("/15"));
        expected.insert(ip);
    }
    if (!segment.AddHost(QStringLiteral("many"), addresses, &why))
        return Fail(why);
    TNetnsProcess many;
    if (!StartEmulator(many, segment.Namespace(QStringLiteral("many")),
                       {QStringLiteral("--listen"), QStringLiteral("198.18.0.100:502"),
                        QStringLiteral("--mask"), QStringLiteral("255.254.0.0"),
                        QStringLiteral("--boards"), QStringLiteral("1000"),
                        QStringLiteral("--discovery"), QStringLiteral("0.0.0.0:7720")},
                       1000))
        return false;

    printf("find: %d runs of VCN_Discover(broadcast, default time-out %d ms), 1000 boards\n", runs,
           VCN_DISCOVER_TIMEOUT_MS);
    std::vector<double> findMs;
    int missedTotal = 0, duplicateRuns = 0, failedCalls = 0;
    // More than twice the number of boards, so repeated answers fit without crowding out boards
    // not yet listed.
    std::vector<VCN_BoardInfo> found(2048);
    for (int run = 0; run < runs; ++run) {
        uint32_t count = 0, result = 0;
        double ms = 0;
        if (!TimedFind(segment, &found, &count, &result, &ms))
            return false;
        QSet<QString> seen;
        int duplicates = 0;
        // Bounded by the vector's size, so a larger count can't lead to a read past its end.
        for (uint32_t i = 0; i < std::min<uint32_t>(count, 2048); ++i) {
            const QString ip = Dotted(found[i].ip);
            // Tested before the insert, or every board would count as its own duplicate. With
            // 1,001 entries of which one is a repeat, this gives 1 duplicate and 0 missed.
            duplicates += seen.contains(ip);
            seen.insert(ip);
        }
        // A set difference rather than 1000 - count: duplicates and unexpected addresses can't
        // hide a missing board.
        const int missed = static_cast<int>((expected - seen).size());
        missedTotal += missed;
        duplicateRuns += duplicates > 0;
        // Counted apart from the missed boards, because a nonzero result spoils the verdict even
        // if every board was listed.
        failedCalls += result != 0;
        findMs.push_back(ms);
        printf("  run %2d: %7.1f ms, result %u, %u boards, %d missed, %d duplicates\n", run + 1, ms,
               result, count, missed, duplicates);
    }
    // The slowest run is held against this limit, not the median, so a single late find is enough
    // for "NOT met".
    const double findLimit = VCN_DISCOVER_TIMEOUT_MS * 1.1;
    printf("find: median %.1f ms, max %.1f ms (limit %.0f ms): %s; missed %d over %d runs: %s\n",
           Median(findMs), Max(findMs), findLimit, Max(findMs) <= findLimit ? "met" : "NOT met",
           missedTotal, runs, missedTotal == 0 && failedCalls == 0 ? "met" : "NOT met");
    // The boards must be gone before Flooded, whose finds also go to all and accept exactly one
    // answer.
    many.Stop();
    segment.RemoveHost(QStringLiteral("many"));
    if (!Flooded(segment, runs))
        return false;

    // One board that moves back and forth between two addresses of the
    // computer's subnet by assign, and one that stays, for plain connects.
    if (!segment.AddHost(QStringLiteral("mover"),
                         {QStringLiteral("203.0.113.50/24"), QStringLiteral("198.51.100.50/24"),
                          QStringLiteral("198.51.100.51/24")},
                         &why) ||
        !segment.AddHost(QStringLiteral("still"), {QStringLiteral("198.51.100.60/24")}, &why))
        return Fail(why);
    TNetnsProcess mover, still;
    if (!StartEmulator(mover, segment.Namespace(QStringLiteral("mover")),
                       {QStringLiteral("--listen"), QStringLiteral("203.0.113.50:502"),
                        QStringLiteral("--mask"), QStringLiteral("255.255.255.0"),
                        QStringLiteral("--discovery"), QStringLiteral("0.0.0.0:7720"),
                        QStringLiteral("--mac"), QStringLiteral("02:4b:56:00:00:32")},
                       1) ||
        !StartEmulator(still, segment.Namespace(QStringLiteral("still")),
                       {QStringLiteral("--listen"), QStringLiteral("198.51.100.60:502"),
                        QStringLiteral("--mask"), QStringLiteral("255.255.255.0"),
                        QStringLiteral("--discovery"), QStringLiteral("0.0.0.0:7720")},
                       1))
        return false;

    std::vector<double> plainMs, assignMs, recoverMs, lastConnectMs;
    int refusedTotal = 0;
    // Must match the --mac given to the mover above, as the assign picks its board by this alone.
    const uint8_t mac[6] = {0x02, 0x4b, 0x56, 0x00, 0x00, 0x32};
    bool ok = segment.RunInComputer(
        [&] {
            for (int run = 0; run < runs; ++run) {
                QElapsedTimer timer;
                timer.start();
                uint32_t handle = VCN_Connect("198.51.100.60", 0);
                // A failed connect leaves no sample; it shows only as a lower run count in the
                // printed line.
                if (handle != 0) {
                    plainMs.push_back(timer.nsecsElapsed() / 1e6);
                    VCN_Disconnect(handle);
                }
            }
            QElapsedTimer pace;
            for (int run = 0; run < runs; ++run) {
                // A board answers at most 5 assigns a second from one host:
                // one every 250 ms stays clear of that.
                if (run > 0 && pace.elapsed() < 250)
                    QThread::msleep(static_cast<unsigned long>(250 - pace.elapsed()));
                // Restarted right before each assign, so the spacing runs from assign to assign:
                // if one round took 90 ms, the next waits 160 ms. The first round skips the wait
                // because the timer has not been started yet.
                pace.start();
                // Successive runs alternate, so that an assign asks for a real move and not for
                // the address just given.
                const char* ip = run % 2 ? "198.51.100.51" : "198.51.100.50";
                QElapsedTimer timer;
                // This one timer also goes to ConnectWhenThere, so the total there includes the
                // assign.
                timer.start();
                uint32_t result = VCN_AssignByMac(nullptr, mac, ip, "255.255.255.0", "0.0.0.0", 0);
                if (result != 0) {
                    printf("  assign %d: error %u\n", run + 1, result);
                    continue;
                }
                assignMs.push_back(timer.nsecsElapsed() / 1e6);
                double last = 0;
                int refused = 0;
                double total = ConnectWhenThere(QByteArray(ip), timer, &last, &refused);
                refusedTotal += refused;
                // A failed connect keeps its assign sample but adds no recovery sample, so the two
                // run counts printed below can differ.
                if (total >= 0) {
                    recoverMs.push_back(total);
                    lastConnectMs.push_back(last);
                } else
                    printf("  connect %d at %s failed: errno %d\n", run + 1, ip, errno);
            }
        },
        &why);
    if (!ok)
        return Fail(why);
    const double plain = Median(plainMs);
    const double recover = Median(recoverMs);
    printf("plain VCN_Connect: %zu runs, median %.2f ms, max %.2f ms\n", plainMs.size(), plain,
           Max(plainMs));
    printf("VCN_AssignByMac, until the board answers a find at its new address: %zu runs, "
           "median %.2f ms, max %.2f ms\n",
           assignMs.size(), Median(assignMs), Max(assignMs));
    printf("connect at the new address once it listens: median %.2f ms, max %.2f ms; "
           "%d refused attempts before the board moved\n",
           Median(lastConnectMs), Max(lastConnectMs), refusedTotal);
    // The ratio compares medians, e.g. 30 ms against 2 ms prints 15.00x; without any plain sample
    // the median is 0 and the ratio is printed as 0 instead of dividing.
    printf("assign + first connect at the new address: %zu runs, median %.2f ms, max %.2f ms "
           "(%.2fx a plain connect)\n",
           recoverMs.size(), recover, Max(recoverMs), plain > 0 ? recover / plain : 0.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 20;
    for (int i = 1; i < argc; ++i) {
        // A --runs without a value falls through to the usage message and exit code 2.
        if (QLatin1String(argv[i]) == QLatin1String("--runs") && i + 1 < argc) {
            runs = QString::fromLocal8Bit(argv[++i]).toInt();
        } else {
            fprintf(stderr, "usage: discovery_bench [--runs N]\n");
            return 2;
        }
    }
    // Also catches text that is no number, which toInt turns into 0.
    if (runs < 1)
        runs = 1;
    // Exits with 0, so a caller without root sees a skip and not a failure.
    if (!TNetnsSegment::HaveRoot()) {
        printf("skipped: needs root for network namespaces\n");
        return 0;
    }
    // Exit code 1 means the benchmark could not be carried out; missed targets show only in the
    // printed text.
    return Run(runs) ? 0 : 1;
}
