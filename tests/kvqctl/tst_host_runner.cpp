// kvqctl's host runner with jobs that the test holds: a host's time-out is
// kept however its job behaves, and results come in the order given.
#include "host_runner.h"

#include <QtTest>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace kvqctl;

namespace
{

// A job that does not end until the test lets it (or a guard runs out, so
// that a failing test still ends).
struct TGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool finished = false;

    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    bool Finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }
    THostResult Hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(3), [&] { return open; });
        finished = true;
        THostResult result;
        result.line = "held";
        return result;
    }
};

} // namespace

class tst_HostRunner : public QObject
{
    Q_OBJECT

private slots:
    void heldHostIsGivenUp_data();
    void heldHostIsGivenUp();
    void resultsInOrder();
};

void tst_HostRunner::heldHostIsGivenUp_data()
{
    QTest::addColumn<QStringList>("hosts"); // "held" never ends in time, others at once
    QTest::newRow("held alone") << QStringList{"held"};
    QTest::newRow("held first") << QStringList{"held", "quick"};
    QTest::newRow("held last") << QStringList{"quick", "held"};
}

// Run must give up on the held host at its time-out, while the job still
// runs: it may not wait for the job to end first. Several times over, as a
// missed wake-up shows only when the worker starts the job at the wrong
// moment.
void tst_HostRunner::heldHostIsGivenUp()
{
    QFETCH(QStringList, hosts);
    std::vector<std::string> names;
    for (const QString& host : hosts)
        names.push_back(host.toStdString());
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto gate = std::make_shared<TGate>();
        THostRunner runner(20);
        QStringList seen;
        const bool finished = runner.Run(
            names,
            [gate](const std::string& host) {
                if (host == "held")
                    return gate->Hold();
                THostResult result;
                result.line = "quick";
                return result;
            },
            [&](const std::string& host, const THostResult& result) {
                seen << QString::fromStdString(host + " " + std::to_string(result.error) + " " +
                                               result.hint);
            });
        const bool jobEndedFirst = gate->Finished();
        gate->Open();
        QVERIFY2(!jobEndedFirst, qPrintable(QStringLiteral("attempt %1").arg(attempt)));
        QVERIFY(!finished);
        QStringList expected;
        for (const QString& host : hosts)
            expected << (host == "held"
                             ? QStringLiteral("held %1 no result within 20 ms").arg(ETIMEDOUT)
                             : QStringLiteral("quick 0 "));
        QCOMPARE(seen, expected);
    }
}

void tst_HostRunner::resultsInOrder()
{
    THostRunner runner(0);
    std::vector<std::string> hosts;
    for (int i = 0; i < 100; ++i)
        hosts.push_back("h" + std::to_string(i));
    std::vector<std::string> seen;
    QVERIFY(runner.Run(
        hosts,
        [](const std::string& host) {
            return THostResult{0, host, {}, 0};
        },
        [&](const std::string& host, const THostResult& result) {
            QCOMPARE(result.line, host);
            seen.push_back(host);
        }));
    QCOMPARE(seen, hosts);
}

QTEST_GUILESS_MAIN(tst_HostRunner)
#include "tst_host_runner.moc"
