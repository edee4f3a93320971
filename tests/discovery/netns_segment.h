#pragma once

// One Ethernet segment made of network namespaces, for discovery tests and
// the discovery benchmark (root only).
//
//   TNetnsSegment segment;                      // names kvqd<pid>a-...
//   QVERIFY2(segment.Create(&why), qPrintable(why));
//   segment.AddHost("b10", {"198.51.100.10/24"}, &why);
//   segment.RunInComputer([&] { ... sockets made here live on the segment ... }, &why);
//
// A "switch" namespace holds the bridge; the "computer" namespace has one
// veth (kvqpc0, 198.51.100.1/24) on it, each host namespace one veth
// (kvqhost0). Only 198.51.100.0/24 and 203.0.113.0/24 are used. Everything is
// removed by TearDown(), which the destructor also calls; a guardian process
// removes this run's namespaces when the test process dies without it
// (killed), and RemoveStale() removes those of runs whose process is gone.
//
// Nothing that sends a find or assign may run before VerifyComputer()
// passed: RunInComputer() calls it on its own thread, inside the namespace.

#include <QString>
#include <QStringList>

#include <functional>

class TNetnsSegment
{
public:
    // tag tells apart several segments of one process (one letter or digit).
    explicit TNetnsSegment(const QString& tag = QStringLiteral("a"));
    ~TNetnsSegment();
    TNetnsSegment(const TNetnsSegment&) = delete;
    TNetnsSegment& operator=(const TNetnsSegment&) = delete;

    static bool HaveRoot();
    // Removes namespaces left by earlier runs whose process no longer runs.
    static void RemoveStale();
    // Prefix of every namespace name this process makes: "kvqd<pid>".
    static QString ProcessPrefix();

    // Switch with bridge br0, computer at 198.51.100.1/24. False with *error.
    bool Create(QString* error);
    // A host namespace on the bridge, its veth up with the given addresses
    // ("198.51.100.10/24"); any number of them goes in one batch. mac, when
    // given ("02:4b:56:00:00:0a"), is its veth's: a board answers ARP with
    // the MAC it reports, as the hardware does.
    bool AddHost(const QString& role, const QStringList& addresses, QString* error,
                 const QString& mac = {});
    bool AddAddress(const QString& role, const QString& address, QString* error);
    // A router namespace `role` on the bridge at routerAddress (with
    // prefix), linked by a veth pair of its own to a new host namespace
    // `farRole`: the router at farRouterAddress, the host at farAddress with
    // its default route through the router. The computer gets a route to
    // the far subnet through the router.
    bool AddRoutedHost(const QString& role, const QString& routerAddress, const QString& farRole,
                       const QString& farRouterAddress, const QString& farAddress, QString* error);
    // Kills the processes inside the host's namespace and deletes it.
    void RemoveHost(const QString& role);
    void TearDown();

    QString Namespace(const QString& role) const;
    QString ComputerNamespace() const { return Namespace(QStringLiteral("pc")); }
    static QString ComputerInterface() { return QStringLiteral("kvqpc0"); }
    static QString ComputerAddress() { return QStringLiteral("198.51.100.1"); }

    // Checks, from the calling thread, that it is inside the computer
    // namespace of this segment: not the process's own namespace, only the
    // interfaces lo and kvqpc0, kvqpc0 at 198.51.100.1/24.
    bool VerifyComputer(QString* error) const;
    // Runs work on a new thread that entered the computer namespace and
    // passed VerifyComputer(); sockets it opens stay in that namespace.
    // False (work not run) when entering or checking failed.
    bool RunInComputer(const std::function<void()>& work, QString* error) const;
    // The same for a host namespace of this segment (a misbehaving host).
    bool RunInHost(const QString& role, const std::function<void()>& work, QString* error) const;

private:
    bool RunIn(const QString& name, const std::function<bool(QString*)>& check,
               const std::function<void()>& work, QString* error) const;
    bool Forward(const QString& role, QString* error) const;
    bool Ip(const QStringList& arguments, QString* error, const QByteArray& input = {}) const;
    bool StartGuardian(QString* error);

    QString prefix;
    QStringList made; // namespace names, in creation order
    QStringList hosts;
    int nextPort = 0;
    int guardianPipe = -1;
};
