/*
 * Builds a bridged network out of namespaces by running `ip`, and lets callers run work on threads
 * inside them. Create() starts the guardian, then makes the switch and computer namespaces; hosts
 * can be added after that, since their veths attach to the switch's bridge. Names go into `made`
 * as soon as a namespace exists, so TearDown() can clean up after a step that failed halfway. Work
 * enters a namespace through RunIn(), which moves a short-lived thread there and runs the work
 * after a check has passed.
 */
#include "netns_segment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>

extern char** environ;

namespace
{

// Each host namespace can use the same name, since interface names are separate per namespace.
const char HostInterface[] = "kvqhost0";

QString IpProgram()
{
    static const QString path = [] {
        QString found = QStandardPaths::findExecutable(
            QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                   QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
        return found.isEmpty() ? QStringLiteral("ip") : found;
    }();
    return path;
}

// Runs ip with the arguments; standard output in *output.
bool RunIp(const QStringList& arguments, QString* output, QString* error,
           const QByteArray& input = {})
{
    QProcess ip;
    ip.start(IpProgram(), arguments);
    if (!ip.waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("cannot start ip: %1").arg(ip.errorString());
        return false;
    }
    if (!input.isEmpty())
        ip.write(input);
    // `ip -batch -` reads commands until its input ends; without this close it would wait for more
    // until the timeout.
    ip.closeWriteChannel();
    if (!ip.waitForFinished(30000)) {
        ip.kill();
        ip.waitForFinished(5000);
        if (error)
            *error = QStringLiteral("ip %1: no end").arg(arguments.join(QLatin1Char(' ')));
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(ip.readAllStandardOutput());
    // `ip` reports a failed command through its exit code, so a non-zero code counts as failure
    // and its error text goes to the caller.
    if (ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ip %1: %2")
                         .arg(arguments.join(QLatin1Char(' ')),
                              QString::fromLocal8Bit(ip.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

QStringList NamespaceNames()
{
    QString listing;
    RunIp({QStringLiteral("netns"), QStringLiteral("list")}, &listing, nullptr);
    QStringList names;
    // `ip netns list` may print an id after the name, as in "kvqd4321a-b10 (id: 2)", so the first
    // word alone is taken. If ip could not start, the listing stays empty and so does the result.
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        names.append(line.section(QLatin1Char(' '), 0, 0));
    return names;
}

// Kills what runs inside, then removes the name (the namespace itself ends
// with its last process).
void KillAndDelete(const QString& name)
{
    // The rounds are bounded, with 10 ms between them, so a process that cannot be reaped holds
    // this up for about half a second plus the ip calls, not forever.
    for (int round = 0; round < 50; ++round) {
        QString pids;
        // This fails when the name does not exist; the delete below then fails as well and its
        // result is ignored.
        if (!RunIp({QStringLiteral("netns"), QStringLiteral("pids"), name}, &pids, nullptr))
            break;
        const QStringList list = pids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (list.isEmpty())
            break;
        for (const QString& pid : list) {
            bool ok = false;
            pid_t value = static_cast<pid_t>(pid.trimmed().toInt(&ok));
            // To kill(), 0 would mean the whole process group and -1 nearly every process, hence
            // the lower bound. The own pid is skipped because a thread of this process could be
            // inside.
            if (ok && value > 1 && value != getpid())
                kill(value, SIGKILL);
        }
        // Killed children of this process stay listed until reaped; a
        // second look lets their parents (QProcess) collect them.
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    RunIp({QStringLiteral("netns"), QStringLiteral("del"), name}, nullptr, nullptr);
}

// Two paths with the same inode number here refer to the same namespace. 0 stands for a failed
// stat, so callers must reject it before comparing.
ino_t NamespaceInode(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 ? info.st_ino : 0;
}

// The network namespace this process started in, taken before any thread
// moved.
const ino_t OwnNamespace = NamespaceInode("/proc/self/ns/net");

} // namespace

// With process id 4321 and tag "a" the prefix is "kvqd4321a", and Namespace("b10") gives
// "kvqd4321a-b10".
TNetnsSegment::TNetnsSegment(const QString& tag) : prefix(ProcessPrefix() + tag) {}

TNetnsSegment::~TNetnsSegment()
{
    TearDown();
}

bool TNetnsSegment::HaveRoot()
{
    return geteuid() == 0;
}

QString TNetnsSegment::ProcessPrefix()
{
    return QStringLiteral("kvqd%1").arg(getpid());
}

void TNetnsSegment::RemoveStale()
{
    // The digits are the owner's process id, followed by one tag character and the dash:
    // "kvqd4321a-b10" yields 4321. A tag of another form would keep its namespaces from being
    // recognised here.
    static const QRegularExpression ours(QStringLiteral("^kvqd(\\d+)[a-z0-9]-"));
    for (const QString& name : NamespaceNames()) {
        QRegularExpressionMatch match = ours.match(name);
        if (!match.hasMatch())
            continue;
        pid_t owner = static_cast<pid_t>(match.captured(1).toInt());
        // Signal 0 only asks whether the process exists. ESRCH alone proves it gone; another
        // error, such as a missing permission, leaves the namespace in place. Names with the
        // current pid are removed too, as left by an earlier process that had the same number, so
        // this has to run before the process creates its own segments.
        if (owner == getpid() || (kill(owner, 0) != 0 && errno == ESRCH))
            KillAndDelete(name);
    }
}

QString TNetnsSegment::Namespace(const QString& role) const
{
    return prefix + QLatin1Char('-') + role;
}

bool TNetnsSegment::Ip(const QStringList& arguments, QString* error, const QByteArray& input) const
{
    return RunIp(arguments, nullptr, error, input);
}

bool TNetnsSegment::Create(QString* error)
{
    // A second Create() on the same object starts from nothing, and the old guardian is let go
    // before a new one starts.
    TearDown();
    const QString sw = Namespace(QStringLiteral("sw"));
    const QString pc = ComputerNamespace();
    // The guardian comes before the first namespace, so there is no moment at which a killed test
    // would leave one behind unwatched.
    if (!StartGuardian(error))
        return false;
    for (const QString& name : {sw, pc}) {
        // An earlier process with the same pid and tag may have left this name, and `ip netns add`
        // refuses a name that exists.
        if (NamespaceNames().contains(name))
            KillAndDelete(name);
        if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), name}, error))
            return false;
        // Recorded before the next command can fail, so that TearDown() finds it either way.
        made.append(name);
        if (!Ip({QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
                 QStringLiteral("lo"), QStringLiteral("up")},
                error))
            return false;
    }
    // These run inside the switch namespace. The veth's other end is created directly in the
    // computer namespace, so neither end appears in the machine's own network. The bridge must
    // exist before p-pc can be made its member.
    const QString commands = QStringLiteral("link add br0 type bridge\n"
                                            "link set br0 up\n"
                                            "link add p-pc type veth peer name %1 netns %2\n"
                                            "link set p-pc master br0\n"
                                            "link set p-pc up\n")
                                 .arg(ComputerInterface(), pc);
    if (!Ip({QStringLiteral("-n"), sw, QStringLiteral("-batch"), QStringLiteral("-")}, error,
            commands.toLatin1()))
        return false;
    const QString computer = QStringLiteral("addr add %1/24 dev %2\n"
                                            "link set %2 up\n")
                                 .arg(ComputerAddress(), ComputerInterface());
    return Ip({QStringLiteral("-n"), pc, QStringLiteral("-batch"), QStringLiteral("-")}, error,
              computer.toLatin1());
}

bool TNetnsSegment::AddHost(const QString& role, const QStringList& addresses, QString* error,
                            const QString& mac)
{
    const QString name = Namespace(role);
    const QString sw = Namespace(QStringLiteral("sw"));
    // The kernel may remove a deleted namespace's veth a little later, so a reused name could
    // still be taken on the switch.
    const QString port = QStringLiteral("p-%1").arg(nextPort++); // never reused
    if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), name}, error))
        return false;
    made.prepend(name); // hosts go first on tear-down
    hosts.append(role);
    const QString bridgeSide = QStringLiteral("link add %1 type veth peer name %2 netns %3\n"
                                              "link set %1 master br0\n"
                                              "link set %1 up\n")
                                   .arg(port, QLatin1String(HostInterface), name);
    if (!Ip({QStringLiteral("-n"), sw, QStringLiteral("-batch"), QStringLiteral("-")}, error,
            bridgeSide.toLatin1()))
        return false;
    // The host's commands go in one batch, in this order: the MAC while the veth is still down,
    // then the addresses, then the link up. The host therefore never shows itself on the segment
    // with another MAC or without its addresses.
    QString hostSide = QStringLiteral("link set lo up\n");
    if (!mac.isEmpty())
        hostSide +=
            QStringLiteral("link set %1 address %2\n").arg(QLatin1String(HostInterface), mac);
    for (const QString& address : addresses)
        hostSide +=
            QStringLiteral("addr add %1 dev %2\n").arg(address, QLatin1String(HostInterface));
    hostSide += QStringLiteral("link set %1 up\n").arg(QLatin1String(HostInterface));
    return Ip({QStringLiteral("-n"), name, QStringLiteral("-batch"), QStringLiteral("-")}, error,
              hostSide.toLatin1());
}

bool TNetnsSegment::AddAddress(const QString& role, const QString& address, QString* error)
{
    return Ip({QStringLiteral("-n"), Namespace(role), QStringLiteral("addr"), QStringLiteral("add"),
               address, QStringLiteral("dev"), QLatin1String(HostInterface)},
              error);
}

void TNetnsSegment::RemoveHost(const QString& role)
{
    const QString name = Namespace(role);
    // Only a name this object made is killed, so an unknown role does nothing. Deleting the
    // namespace takes its veth along, and with it the port on the bridge.
    if (made.removeAll(name) > 0)
        KillAndDelete(name);
    hosts.removeAll(role);
}

void TNetnsSegment::TearDown()
{
    // Hosts first (made holds them in front), then computer, then switch.
    while (!made.isEmpty())
        KillAndDelete(made.takeFirst());
    hosts.clear();
    // The pipe is closed only after the namespaces are gone. If the process dies during the
    // deletions, the guardian still removes the rest.
    if (guardianPipe >= 0) {
        close(guardianPipe); // the guardian finds nothing left and ends
        guardianPipe = -1;
    }
}

bool TNetnsSegment::StartGuardian(QString* error)
{
    // A detached shell that waits for this process's end (the pipe closes
    // with it, however it ends) and then removes whatever namespaces of this
    // segment are left. The write end is close-on-exec, so no child of this
    // process keeps it open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // The pipe arrives as standard input and is copied to descriptor 3, because a shell gives a
    // background job /dev/null as its input. `cat` then blocks until the write end closes, after
    // which each name matching the pattern is emptied of processes and deleted. The dash in
    // "kvqd4321a-*" keeps the pattern from matching tag "b" or process 43210.
    const std::string script =
        "exec 3<&0; (cat <&3 >/dev/null; exec 3<&-; " + IpProgram().toStdString() +
        " netns list | while read -r ns rest; do case $ns in " + prefix.toStdString() +
        "-*) for p in $(" + IpProgram().toStdString() + " netns pids $ns); do kill -9 $p; done; " +
        IpProgram().toStdString() + " netns del $ns;; esac; done) >/dev/null 2>&1 &";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 loses the close-on-exec flag, so standard input survives into the
    // shell while both original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // In a session of its own the guardian does not get the terminal's Ctrl-C or hang-up, which
    // may be just what ends the test.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t shell = 0;
    int result =
        posix_spawn(&shell, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The reading end belongs to the guardian alone now. This process keeps the write end, and its
    // closing is the signal.
    close(fds[0]);
    if (result != 0) {
        close(fds[1]);
        *error = QStringLiteral("guardian: %1").arg(QString::fromLocal8Bit(strerror(result)));
        return false;
    }
    waitpid(shell, nullptr, 0); // the shell ends at once; its background job stays
    guardianPipe = fds[1];
    return true;
}

// The checks run from identity to content: first that the thread has left the machine's network,
// then that it is in the namespace of this segment's name, then that nothing but the expected
// interfaces is there. A step that cannot be completed counts as a refusal.
bool TNetnsSegment::VerifyComputer(QString* error) const
{
    const QByteArray path = QStringLiteral("/run/netns/%1").arg(ComputerNamespace()).toLocal8Bit();
    // setns() moves a single thread, so the path must be thread-self; /proc/self would show the
    // main thread's namespace.
    const ino_t here = NamespaceInode("/proc/thread-self/ns/net");
    if (here == 0 || here == OwnNamespace) {
        *error = QStringLiteral("refusing: this thread is in the machine's own network namespace");
        return false;
    }
    if (NamespaceInode(path.constData()) != here) {
        *error = QStringLiteral("refusing: this thread is not in %1").arg(ComputerNamespace());
        return false;
    }
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        *error = QStringLiteral("getifaddrs: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    std::set<std::string> names;
    bool addressSeen = false;
    const std::string wanted = ComputerInterface().toStdString();
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs() gives one entry per address, so an interface can come up several times; the
        // set reduces them to names.
        names.insert(entry->ifa_name);
        // An entry may have no address at all, so the pointers are tested before the family is
        // read.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && entry->ifa_netmask &&
            wanted == entry->ifa_name) {
            auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
            auto* mask = reinterpret_cast<sockaddr_in*>(entry->ifa_netmask);
            addressSeen = ntohl(address->sin_addr.s_addr) == 0xC6336401u && // 198.51.100.1
                          ntohl(mask->sin_addr.s_addr) == 0xFFFFFF00u;
        }
    }
    freeifaddrs(list);
    const std::set<std::string> expected = {"lo", wanted};
    // The sets must be equal, so an additional interface is refused just like a missing one: it
    // could be a way out of the segment.
    if (names != expected || !addressSeen) {
        QStringList seen;
        for (const std::string& name : names)
            seen.append(QString::fromStdString(name));
        *error = QStringLiteral("refusing: %1 holds %2 (address ok: %3), not only lo and %4")
                     .arg(ComputerNamespace(), seen.join(QLatin1Char(',')))
                     .arg(addressSeen)
                     .arg(ComputerInterface());
        return false;
    }
    return true;
}

// The thread is thrown away afterwards, so no caller's thread ever changes its namespace and none
// has to be moved back. Sockets stay in the namespace they were created in and can be used from
// other threads later. The join lets `check` and `work` use the caller's local variables by
// reference.
bool TNetnsSegment::RunIn(const QString& name, const std::function<bool(QString*)>& check,
                          const std::function<void()>& work, QString* error) const
{
    bool ran = false;
    QString problem;
    std::thread worker([&] {
        const QByteArray path = QStringLiteral("/run/netns/%1").arg(name).toLocal8Bit();
        int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            problem =
                QStringLiteral("open %1: %2")
                    .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        int entered = setns(fd, CLONE_NEWNET);
        // Saved at once, since close() may overwrite errno.
        int setnsError = errno;
        close(fd);
        if (entered != 0) {
            problem = QStringLiteral("setns: %1").arg(QString::fromLocal8Bit(strerror(setnsError)));
            return;
        }
        if (!check(&problem))
            return;
        work();
        ran = true;
    });
    worker.join();
    if (!ran && error)
        *error = problem;
    return ran;
}

bool TNetnsSegment::RunInComputer(const std::function<void()>& work, QString* error) const
{
    return RunIn(
        ComputerNamespace(), [this](QString* problem) { return VerifyComputer(problem); }, work,
        error);
}

bool TNetnsSegment::RunInHost(const QString& role, const std::function<void()>& work,
                              QString* error) const
{
    const QString name = Namespace(role);
    return RunIn(
        name,
        [&](QString* problem) {
            const QByteArray path = QStringLiteral("/run/netns/%1").arg(name).toLocal8Bit();
            const ino_t here = NamespaceInode("/proc/thread-self/ns/net");
            // The role must still be listed in `hosts`, so neither a removed host nor the roles
            // "sw" and "pc" can be entered this way. Interfaces are not checked, since a router
            // has more than one.
            if (!hosts.contains(role) || here == 0 || here == OwnNamespace ||
                NamespaceInode(path.constData()) != here) {
                *problem = QStringLiteral("refusing: this thread is not in %1").arg(name);
                return false;
            }
            return true;
        },
        work, error);
}

// Turns on forwarding in a host namespace: /proc/sys/net belongs to the
// namespace of the thread that opens it.
bool TNetnsSegment::Forward(const QString& role, QString* error) const
{
    bool written = false;
    if (!RunInHost(
            role,
            [&] {
                QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_forward"));
                written = file.open(QIODevice::WriteOnly) && file.write("1\n") == 2;
            },
            error))
        return false;
    // RunInHost() explains why the namespace could not be entered; a failed write inside it is
    // known only from `written` and gets its text here.
    if (!written && error)
        *error = QStringLiteral("cannot turn on forwarding in %1").arg(Namespace(role));
    return written;
}

bool TNetnsSegment::AddRoutedHost(const QString& role, const QString& routerAddress,
                                  const QString& farRole, const QString& farRouterAddress,
                                  const QString& farAddress, QString* error)
{
    if (!AddHost(role, {routerAddress}, error))
        return false;
    const QString far = Namespace(farRole);
    if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), far}, error))
        return false;
    // Placed in front of the router, so it is torn down before it.
    made.prepend(far);
    hosts.append(farRole);
    const QString gateway = farRouterAddress.section(QLatin1Char('/'), 0, 0);
    const QString routerSide = QStringLiteral("link add kvqfar0 type veth peer name %1 netns %2\n"
                                              "addr add %3 dev kvqfar0\n"
                                              "link set kvqfar0 up\n")
                                   .arg(QLatin1String(HostInterface), far, farRouterAddress);
    const QString farSide = QStringLiteral("link set lo up\n"
                                           "addr add %1 dev %2\n"
                                           "link set %2 up\n"
                                           "route add default via %3\n")
                                .arg(farAddress, QLatin1String(HostInterface), gateway);
    const QString router = routerAddress.section(QLatin1Char('/'), 0, 0);
    // The far subnet, from its host's address and prefix.
    QString farSubnet;
    {
        const QStringList parts = farAddress.split(QLatin1Char('/'));
        in_addr address{};
        inet_pton(AF_INET, parts.value(0).toLatin1().constData(), &address);
        const int length = parts.value(1).toInt();
        const uint32_t mask = length == 0 ? 0 : ~uint32_t(0) << (32 - length);
        in_addr network{htonl(ntohl(address.s_addr) & mask)};
        farSubnet =
            QStringLiteral("%1/%2").arg(QString::fromLatin1(inet_ntoa(network))).arg(length);
    }
    // The order matters: the router's batch creates the veth whose other end the far batch
    // configures. The first failure stops the chain, with *error from that step.
    return Ip({QStringLiteral("-n"), Namespace(role), QStringLiteral("-batch"),
               QStringLiteral("-")},
              error, routerSide.toLatin1()) &&
           Ip({QStringLiteral("-n"), far, QStringLiteral("-batch"), QStringLiteral("-")}, error,
              farSide.toLatin1()) &&
           Forward(role, error) &&
           Ip({QStringLiteral("-n"), ComputerNamespace(), QStringLiteral("route"),
               QStringLiteral("add"), farSubnet, QStringLiteral("via"), router},
              error);
}
