// kvqctl against boards that are silent, slow, late, lost or refusing:
// each host's --timeout is kept, longer budgets reach slow boards, watch
// keeps going, retries, and errors name what the board said.
#include "emulator_process.h"
#include "kvqctl_run.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

#include <signal.h>

#include <memory>
#include <vector>

namespace
{

// The time-out of the budget rows, and what a loaded machine may take beyond
// it to notice and print the time-out: well under the library's default
// time-out (750 ms), which a budget not kept would come down to.
constexpr int BudgetMs = 300;
constexpr int SlackMs = 250;

// Waits until the process printed `count` lines on the channel, or it ended.
bool WaitForLines(QProcess& process, QProcess::ProcessChannel channel, int count)
{
    for (;;) {
        process.setReadChannel(channel);
        if (process.peek(1 << 20).count('\n') >= count)
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        if (!process.waitForReadyRead(ProcessGuardMs))
            return process.peek(1 << 20).count('\n') >= count;
    }
}

// Waits until the process printed `text` on the channel, or it ended.
bool WaitForText(QProcess& process, QProcess::ProcessChannel channel, const QByteArray& text)
{
    for (;;) {
        process.setReadChannel(channel);
        if (process.peek(1 << 20).contains(text))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        if (!process.waitForReadyRead(ProcessGuardMs))
            return process.peek(1 << 20).contains(text);
    }
}

} // namespace

class tst_KvqctlTime : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void budgetKept_data();
    void budgetKept();
    void slowBoard_data();
    void slowBoard();
    void watchAcrossLateReply();
    void watchAcrossRestart();
    void exception_data();
    void exception();
    void retry_data();
    void retry();

private:
    TEmulatorProcess* StartBoard(const QStringList& extra = {});

    std::vector<std::unique_ptr<TEmulatorProcess>> boards;
};

void tst_KvqctlTime::cleanup()
{
    boards.clear();
}

TEmulatorProcess* tst_KvqctlTime::StartBoard(const QStringList& extra)
{
    boards.push_back(std::make_unique<TEmulatorProcess>());
    if (!boards.back()->Start(extra)) {
        qWarning("%s", qPrintable(boards.back()->Failure()));
        return nullptr;
    }
    return boards.back().get();
}

// Silent hosts (they accept and never answer) among good ones: each run
// ends within the budget, with the same text every time.
void tst_KvqctlTime::budgetKept_data()
{
    QTest::addColumn<QStringList>("arguments"); // @1 good, @2 and @3 silent
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString timedOut = ": ETIMEDOUT: Connection timed out (no result within 300 ms)\n";
    const QString read = "@1: outputs 0xFF 0b11111111\n";
    const QString info = "@1: product 0x7720 ";
    for (const QString command : {"read", "info"}) {
        const QString good = command == "read" ? read : info;
        QTest::addRow("%s, silent alone", qPrintable(command))
            << QStringList{command, "--timeout", "300", "@2"} << QString() << "@2" + timedOut;
        QTest::addRow("%s, silent first", qPrintable(command))
            << QStringList{command, "--timeout", "300", "@2", "@1"} << good << "@2" + timedOut;
        QTest::addRow("%s, silent last", qPrintable(command))
            << QStringList{command, "--timeout", "300", "@1", "@2"} << good << "@2" + timedOut;
        QTest::addRow("%s, two silent", qPrintable(command))
            << QStringList{command, "--timeout", "300", "@2", "@3"} << QString()
            << "@2" + timedOut + "@3" + timedOut;
    }
    // set-net takes one host.
    QTest::newRow("set-net, silent alone")
        << QStringList{"set-net", "--timeout", "300", "@2", "127.0.0.2", "255.0.0.0", "0.0.0.0"}
        << QString() << "@2" + timedOut;
    QTest::newRow("set-net, silent, option first")
        << QStringList{"--timeout", "300", "set-net", "@2", "127.0.0.2", "255.0.0.0", "0.0.0.0"}
        << QString() << "@2" + timedOut;
}

void tst_KvqctlTime::budgetKept()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QVERIFY(StartBoard());
    QVERIFY(StartBoard({"--silent"}));
    QVERIFY(StartBoard({"--silent"}));
    QStringList addresses;
    for (const auto& board : boards)
        addresses << board->Address();
    const QString expectedErr = Fill({err}, addresses)[0];
    const QString expectedOut = Fill({out}, addresses)[0];
    TEmulatorProcess& silent = *boards[1];
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The budget is timed as the board sees it, from the first silent
        // board's connection to the last time-out printed: the program's
        // start and end are no part of it, and take longer than the budget
        // itself on a loaded machine or under the sanitizers.
        const int contacts = silent.ConnectionsOpened();
        QProcess process;
        QElapsedTimer sinceStart;
        sinceStart.start();
        process.start(ProgramPath(), Fill(arguments, addresses));
        QVERIFY2(silent.WaitForLineCount(QStringLiteral("connection opened "), contacts + 1,
                                         ProcessGuardMs),
                 qPrintable(silent.Lines().join('\n')));
        QElapsedTimer sinceContact;
        sinceContact.start();
        const bool printed =
            WaitForLines(process, QProcess::StandardError, int(expectedErr.count('\n')));
        const qint64 budgetMs = sinceContact.elapsed();
        QVERIFY(process.waitForFinished(ProcessGuardMs));
        TRun run;
        run.elapsedMs = sinceStart.elapsed();
        run.exitCode = process.exitCode();
        run.crashed = process.exitStatus() != QProcess::NormalExit;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        const QString what = QStringLiteral("attempt %1: ").arg(attempt) + Describe(run);
        QVERIFY2(printed && !run.crashed && run.exitCode == 1, qPrintable(what));
        QVERIFY2(run.err == expectedErr, qPrintable(what));
        QVERIFY2(run.out.startsWith(expectedOut) &&
                     run.out.count('\n') == (expectedOut.isEmpty() ? 0 : 1),
                 qPrintable(what));
        QVERIFY2(budgetMs < BudgetMs + SlackMs,
                 qPrintable(what + QStringLiteral("\n%1 ms from the first contact").arg(budgetMs)));
    }
}

// Boards that take 300, 600 and 1500 ms for each reply, served with a
// budget that allows them: read, info (five requests with the connect),
// watchdog without --safe (six) and one watch poll run at once against the
// same board.
void tst_KvqctlTime::slowBoard_data()
{
    QTest::addColumn<int>("slowMs");
    QTest::addColumn<QString>("timeout");
    QTest::newRow("300 ms") << 300 << "3000";
    QTest::newRow("600 ms") << 600 << "5000";
    QTest::newRow("1500 ms") << 1500 << "12000";
}

void tst_KvqctlTime::slowBoard()
{
    QFETCH(int, slowMs);
    QFETCH(QString, timeout);
    TEmulatorProcess* board = StartBoard({"--slow-ms", QString::number(slowMs)});
    QVERIFY(board);
    const QString address = board->Address();
    const QList<QStringList> commands{
        {"read", "--timeout", timeout, address},
        {"info", "--timeout", timeout, address},
        {"watchdog", "--timeout", timeout, address, "0"},
        {"watch", "--count", "1", "--timeout", timeout, address},
    };
    const QStringList expected{
        address + ": outputs 0xFF 0b11111111\n",
        address + ": product 0x7720 version 2 ",
        address + ": watchdog off safe 0xFF\n",
        address + ": outputs 0xFF 0b11111111 tripped no setup open\n",
    };
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& arguments : commands) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(ProgramPath(), arguments);
    }
    for (size_t i = 0; i < processes.size(); ++i) {
        QProcess& process = *processes[i];
        QVERIFY(process.waitForFinished(ProcessGuardMs));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString what = commands[int(i)].join(' ') + "\nstdout: " + out + "\nstderr: " + err;
        QVERIFY2(process.exitCode() == 0, qPrintable(what));
        QVERIFY2(out.startsWith(expected[int(i)]), qPrintable(what));
        QVERIFY2(err.isEmpty(), qPrintable(what));
    }
}

// The 8th request (the second poll's fourth) is answered a second late: the
// poll times out, a line on standard error says so, and watch goes on and
// sees the next change; SIGINT ends it with 0.
void tst_KvqctlTime::watchAcrossLateReply()
{
    TEmulatorProcess* board = StartBoard({"--delay-reply", "8:1000"});
    QVERIFY(board);
    const QString address = board->Address();
    QProcess watcher;
    watcher.start(ProgramPath(), {"watch", "--interval", "100", address});
    QVERIFY(WaitForLines(watcher, QProcess::StandardError, 1));
    const TRun written = Run({"write", address, "0x42"});
    QVERIFY2(written.exitCode == 0, qPrintable(Describe(written)));
    // The change itself: on a loaded machine the state told again after the
    // error may come before it.
    QVERIFY(WaitForText(watcher, QProcess::StandardOutput, ": outputs 0x42 "));
    QCOMPARE(::kill(pid_t(watcher.processId()), SIGINT), 0);
    QVERIFY(watcher.waitForFinished(ProcessGuardMs));
    QCOMPARE(watcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watcher.exitCode(), 0);
    watcher.setReadChannel(QProcess::StandardOutput);
    const QString out = QString::fromUtf8(watcher.readAllStandardOutput());
    // After the error the state is told again, then the change.
    QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 2, qPrintable(out));
    QCOMPARE(lines.first(), address + ": outputs 0xFF 0b11111111 tripped no setup open");
    QCOMPARE(lines.last(), address + ": outputs 0x42 0b01000010 tripped no setup open");
    // The late reply, and on a loaded machine perhaps the poll after it.
    watcher.setReadChannel(QProcess::StandardError);
    const QStringList errors =
        QString::fromUtf8(watcher.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!errors.isEmpty());
    for (const QString& line : errors)
        QCOMPARE(line, address + ": ETIMEDOUT: Connection timed out");
}

// The board goes away and comes back on the same port: watch reports the
// loss, reconnects by itself and, with --count 2, ends after the state it
// reads from the new board, with --timestamps on every line.
void tst_KvqctlTime::watchAcrossRestart()
{
    TEmulatorProcess* board = StartBoard();
    QVERIFY(board);
    const QString address = board->Address();
    QProcess watcher;
    watcher.start(ProgramPath(), {"--json", "watch", "--count", "2", "--timestamps", "--interval",
                                  "100", address});
    QVERIFY(WaitForLines(watcher, QProcess::StandardOutput, 1));
    board->Stop();
    QVERIFY(WaitForLines(watcher, QProcess::StandardError, 1));
    QVERIFY2(board->Restart(), qPrintable(board->Failure()));
    QVERIFY(watcher.waitForFinished(ProcessGuardMs));
    QCOMPARE(watcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watcher.exitCode(), 0);
    watcher.setReadChannel(QProcess::StandardOutput);
    const QStringList out =
        QString::fromUtf8(watcher.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QString time = R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d",)";
    const QRegularExpression state(
        "^" + time + R"("host":")" + QRegularExpression::escape(address) +
        R"(","outputs":255,"status":2,"watchdog_tripped":false,"setup_open":true\}$)");
    const QRegularExpression error("^" + time + R"("host":")" +
                                   QRegularExpression::escape(address) +
                                   R"(","error":"E[A-Z]+","message":"[^"]+"\}$)");
    QVERIFY2(out.size() >= 3, qPrintable(out.join('\n')));
    QVERIFY2(state.match(out.first()).hasMatch(), qPrintable(out.first()));
    QVERIFY2(state.match(out.last()).hasMatch(), qPrintable(out.last()));
    for (int i = 1; i < out.size() - 1; ++i)
        QVERIFY2(error.match(out[i]).hasMatch(), qPrintable(out[i]));
    watcher.setReadChannel(QProcess::StandardError);
    const QStringList err =
        QString::fromUtf8(watcher.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(err.size(), out.size() - 2);
    const QRegularExpression errorLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )" +
                                       QRegularExpression::escape(address) + ": E[A-Z]+: ");
    for (const QString& line : err)
        QVERIFY2(errorLine.match(line).hasMatch(), qPrintable(line));
}

void tst_KvqctlTime::exception_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1") << 1 << false << "@1: EOPNOTSUPP: illegal function (Modbus exception 1)\n";
    QTest::newRow("2") << 2 << false
                       << "@1: EOPNOTSUPP: illegal data address (Modbus exception 2)\n";
    QTest::newRow("3") << 3 << false << "@1: EINVAL: illegal data value (Modbus exception 3)\n";
    QTest::newRow("4") << 4 << false << "@1: EIO: server device failure (Modbus exception 4)\n";
    QTest::newRow("6") << 6 << false << "@1: EBUSY: server device busy (Modbus exception 6)\n";
    QTest::newRow("4, json")
        << 4 << true
        << "{\"host\":\"@1\",\"error\":\"EIO\",\"message\":\"server device failure (Modbus "
           "exception 4)\",\"exception\":4}\n@1: EIO: server device failure (Modbus exception "
           "4)\n";
}

// The emulator answers every write with the exception; reads still work.
void tst_KvqctlTime::exception()
{
    QFETCH(int, code);
    QFETCH(bool, json);
    QFETCH(QString, expected);
    TEmulatorProcess* board = StartBoard({"--exception", QString::number(code)});
    QVERIFY(board);
    QStringList arguments{"write", "@1", "0x11"};
    if (json)
        arguments.prepend("--json");
    const TRun run = Run(Fill(arguments, {board->Address()}), {}, QProcess::MergedChannels);
    QVERIFY2(run.exitCode == 1, qPrintable(Describe(run)));
    QCOMPARE(run.out, Fill({expected}, {board->Address()})[0]);
}

void tst_KvqctlTime::retry_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    // Request 2 is the first call's request; it is answered after the
    // library's 750 ms.
    QTest::newRow("no retry") << QStringList{"read", "@1"} << 1
                              << "@1: ETIMEDOUT: Connection timed out\n";
    QTest::newRow("read, one retry")
        << QStringList{"read", "--retry", "1", "@1"} << 0 << "@1: outputs 0xFF 0b11111111\n";
    QTest::newRow("write, retry first")
        << QStringList{"--retry", "2", "write", "@1", "0x3C"} << 0 << "@1: wrote 0x3C 0b00111100\n";
    QTest::newRow("retry within the budget")
        << QStringList{"read", "--retry", "3", "--timeout", "700", "@1"} << 1
        << "@1: ETIMEDOUT: Connection timed out (no result within 700 ms)\n";
}

void tst_KvqctlTime::retry()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    TEmulatorProcess* board = StartBoard({"--delay-reply", "2:1200"});
    QVERIFY(board);
    const TRun run = Run(Fill(arguments, {board->Address()}), {}, QProcess::MergedChannels);
    QVERIFY2(run.exitCode == exitCode, qPrintable(Describe(run)));
    QCOMPARE(run.out, Fill({expected}, {board->Address()})[0]);
}

QTEST_GUILESS_MAIN(tst_KvqctlTime)
#include "tst_kvqctl_time.moc"
