#pragma once

// Runs the kvqctl program ($GUIDE_BIN_DIR/kvqctl) as the kvqctl tests do:
// arguments, standard input, and what it printed and returned.
//
//   const TRun run = Run(Fill({"read", "@1"}, {board.Address()}));
//   QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));

#include <QProcess>
#include <QString>
#include <QStringList>

// Generous guard against a hanging child; no test relies on it for timing.
constexpr int ProcessGuardMs = 60000;

struct TRun {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
    qint64 elapsedMs = 0; // from start to end, process start-up included
};

QString ProgramPath();

TRun Run(const QStringList& arguments, const QByteArray& input = {},
         QProcess::ProcessChannelMode mode = QProcess::SeparateChannels);

// "exit 1\nstdout: ...\nstderr: ..." for failure messages.
QString Describe(const TRun& run);

// Replaces "@1", "@2", ... by the addresses given (highest first, so that
// "@1" does not eat the start of "@10").
QStringList Fill(QStringList arguments, const QStringList& addresses);
