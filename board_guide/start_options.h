#pragma once

#include <QString>
#include <QStringList>

// The address options that settings and outpad take at start, so that a
// program that found a board (the finder) can hand its address over. They
// only fill texts the person can still edit: nothing connects by itself.
struct TStartOptions {
    QString Address; // HOST[:PORT], empty when not given
    QString Mask;    // dotted, empty when not given
    QString Gateway; // dotted, empty when not given
};

enum class TStartParse { Run, Help, Error };

// Reads the command line (arguments()[0] is the program). withNetwork adds
// --mask and --gateway. A malformed value is refused with a message in
// *message rather than put into a field, where it would only fail later at
// Connect; Help leaves the help text in *message.
TStartParse ParseStartOptions(const QStringList& arguments, bool withNetwork,
                              TStartOptions* options, QString* message);

// ParseStartOptions for a program's main(): prints the help on standard
// output, or "PROGRAM: message" on standard error, and returns the exit
// status (0 after help, 2 for a bad command line); -1 when the program runs.
int ReadStartOptions(const QStringList& arguments, bool withNetwork, TStartOptions* options);
