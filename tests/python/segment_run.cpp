// segment_run: runs one program inside the computer namespace of a fresh
// discovery segment (tests/discovery), with emulated boards on it, so that
// a test written in another language (the Python module's pytest suite)
// can send finds and assigns there and nowhere else.
//
//   segment_run EMULATOR [--board ROLE=ADDRESS/PREFIX[+ADDRESS/PREFIX...],MAC[,SWITCH...]]...
//               -- PROGRAM ARGS...
//
// Each board is a board-emulator in a namespace of its own listening on the
// first ADDRESS, port 502 (the others are on its interface from the start,
// ready for an assign that moves it there) with discovery on 0.0.0.0:7720 and the given switches.
// The guards are the discovery tests': namespaces of dead runs are swept first, a guardian removes
// this run's if it is killed, and the computer namespace must hold only lo and its veth (checked
// from inside) before the program starts in it. The program gets KVQ7720_NETNS=<computer namespace>
// in its environment; its output is passed on and its exit status returned. Exit 77 (skipped)
// without root; 70 when the segment cannot be made. A board's interface has its MAC.
#include "netns_process.h"
#include "netns_segment.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{

const int SkipExit = 77;
const int SetupFailedExit = 70;

struct TBoard {
    QString role;
    QStringList addresses; // with prefix; it listens on the first
    QString mac;
    QStringList switches;
};

// "ROLE=ADDRESS/PREFIX[+ADDRESS/PREFIX...],MAC[,SWITCH...]"
bool ParseBoard(const QString& text, TBoard* board)
{
    const QString role = text.section(QLatin1Char('='), 0, 0);
    const QStringList parts = text.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    if (role.isEmpty() || parts.size() < 2 || !parts.at(0).contains(QLatin1Char('/')))
        return false;
    board->role = role;
    board->addresses = parts.at(0).split(QLatin1Char('+'));
    board->mac = parts.at(1);
    board->switches = parts.mid(2);
    return true;
}

int Fail(const QString& why, int code)
{
    std::fprintf(stderr, "segment_run: %s\n", qPrintable(why));
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"));
    if (arguments.isEmpty() || separator < 1 || separator + 1 >= arguments.size())
        return Fail(
            QStringLiteral("usage: segment_run EMULATOR [--board "
                           "ROLE=ADDRESS/PREFIX[+...],MAC[,SWITCH...]]... -- PROGRAM ARGS..."),
            2);
    const QString emulator = arguments.at(0);
    const QStringList program = arguments.mid(separator + 1);
    std::vector<TBoard> boards;
    for (qsizetype i = 1; i < separator; ++i) {
        TBoard board;
        if (arguments.at(i) != QLatin1String("--board") || i + 1 >= separator ||
            !ParseBoard(arguments.at(++i), &board))
            return Fail(QStringLiteral("bad board argument near %1").arg(arguments.at(i)), 2);
        boards.push_back(board);
    }
    if (!TNetnsSegment::HaveRoot()) {
        std::printf("skipped: needs root for network namespaces\n");
        return SkipExit;
    }
    if (!QFile::exists(emulator))
        return Fail(QStringLiteral("%1 is missing").arg(emulator), SetupFailedExit);

    TNetnsSegment::RemoveStale();
    TNetnsSegment segment(QStringLiteral("y"));
    QString why;
    if (!segment.Create(&why))
        return Fail(why, SetupFailedExit);
    std::vector<std::unique_ptr<TNetnsProcess>> running;
    for (const TBoard& board : boards) {
        if (!segment.AddHost(board.role, board.addresses, &why, board.mac))
            return Fail(why, SetupFailedExit);
        const QString host = board.addresses.at(0).section(QLatin1Char('/'), 0, 0);
        running.push_back(std::make_unique<TNetnsProcess>());
        TNetnsProcess& process = *running.back();
        const QStringList emulatorArguments =
            QStringList{QStringLiteral("--listen"),    host + QStringLiteral(":502"),
                        QStringLiteral("--mask"),      QStringLiteral("255.255.255.0"),
                        QStringLiteral("--discovery"), QStringLiteral("0.0.0.0:7720"),
                        QStringLiteral("--mac"),       board.mac} +
            board.switches;
        if (!process.Start(segment.Namespace(board.role), emulator, emulatorArguments) ||
            !process.WaitForLine(QStringLiteral("discovery on ")))
            return Fail(
                QStringLiteral("board %1 did not start: %2").arg(board.role, process.Transcript()),
                SetupFailedExit);
    }
    // The same check as before every find of the discovery tests, made from
    // a thread inside the namespace; the program then enters that namespace.
    if (!segment.RunInComputer([] {}, &why))
        return Fail(why, SetupFailedExit);
    qputenv("KVQ7720_NETNS", segment.ComputerNamespace().toLocal8Bit());
    TNetnsProcess::Result result =
        TNetnsProcess::Run(segment.ComputerNamespace(), program.at(0), program.mid(1), 100000);
    std::fputs(qPrintable(result.output), stdout);
    std::fputs(qPrintable(result.errors), stderr);
    for (std::size_t i = 0; i < boards.size(); ++i) {
        running[i]->Stop(); // and collects its last lines
        std::printf("board %s: %s\n", qPrintable(boards[i].role),
                    qPrintable(running[i]->Lines().join(QStringLiteral(" | "))));
    }
    if (!result.finished)
        return Fail(QStringLiteral("%1 did not end").arg(program.at(0)), 1);
    return result.exitCode;
}
