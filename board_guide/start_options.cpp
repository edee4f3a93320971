/*
 * Turns a command line into checked address texts, or into a help or error message.
 * ParseStartOptions does the parsing and calls the small validators, which only judge a text and
 * discard the numbers read from it; the text itself is what the caller gets. ReadStartOptions
 * wraps it for main(), printing the message and choosing the exit status.
 */
#include "start_options.h"

#include "net_parse.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

namespace
{

bool AddressValid(const QString& text)
{
    // One more than the longest host text, for the terminating zero.
    char host[VCN_MAX_HOST_TEXT + 1];
    uint16_t port = 0;
    return vcn_parse_address(text.toLatin1().constData(), host, sizeof host, &port) == 0 &&
           text.size() == text.toLatin1().size();
}

bool Dotted(const QString& text, uint32_t* value)
{
    return text.size() <= 15 && vcn_parse_ipv4(text.toLatin1().constData(), value) == 0;
}

bool MaskValid(const QString& text)
{
    // Inverting a proper mask leaves ones only at the bottom, and adding 1 then shares no bit with
    // it: 0xFFFFFF00 gives 0xFF and 0x100, so it passes. 0xFF00FF00 gives 0x00FF00FF and
    // 0x00FF0100, which share 0x00FF0000, so it is refused. Zero needs its own test, as its sum
    // wraps to 0 and would pass.
    uint32_t mask = 0;
    // Contiguous ones from the top, not 0.0.0.0.
    return Dotted(text, &mask) && mask != 0 && (~mask & (~mask + 1)) == 0;
}

} // namespace

// Writes *options only when the result is Run, and *message only for the other two, so a refused
// command line leaves the caller's options unchanged.
TStartParse ParseStartOptions(const QStringList& arguments, bool withNetwork,
                              TStartOptions* options, QString* message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        withNetwork ? QStringLiteral("Fills the IP Address panel with the given texts; "
                                     "nothing is sent until Connect or Change.")
                    : QStringLiteral("Fills the Device IP Address with the given text; "
                                     "nothing is sent until Connect."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("The board's address, HOST or HOST:PORT."),
                                     QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption mask(QStringLiteral("mask"),
                                  QStringLiteral("The board's subnet mask, e.g. 255.255.255.0."),
                                  QStringLiteral("MASK"));
    const QCommandLineOption gateway(QStringLiteral("gateway"),
                                     QStringLiteral("The board's gateway; 0.0.0.0 for none."),
                                     QStringLiteral("GATEWAY"));
    parser.addOption(help);
    parser.addOption(address);
    // Left unregistered otherwise, so --mask or --gateway then fails as an unknown option.
    if (withNetwork) {
        parser.addOption(mask);
        parser.addOption(gateway);
    }
    if (!parser.parse(arguments)) {
        *message = parser.errorText();
        return TStartParse::Error;
    }
    // Tested before stray arguments and values, so --help still works beside a malformed --mask.
    if (parser.isSet(help)) {
        *message = parser.helpText();
        return TStartParse::Help;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *message = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]);
        return TStartParse::Error;
    }
    TStartOptions read;
    read.Address = parser.value(address);
    // An option that was not given stays an empty text and is not checked; one given with an empty
    // value is.
    if (parser.isSet(address) && !AddressValid(read.Address)) {
        *message = QStringLiteral("--address: '%1' is not HOST or HOST:PORT "
                                  "(e.g. 192.168.1.174 or 127.0.0.1:1502)")
                       .arg(read.Address);
        return TStartParse::Error;
    }
    if (withNetwork) {
        read.Mask = parser.value(mask);
        read.Gateway = parser.value(gateway);
        uint32_t unused = 0;
        if (parser.isSet(mask) && !MaskValid(read.Mask)) {
            *message = QStringLiteral("--mask: '%1' is not a subnet mask (e.g. 255.255.255.0)")
                           .arg(read.Mask);
            return TStartParse::Error;
        }
        if (parser.isSet(gateway) && !Dotted(read.Gateway, &unused)) {
            *message = QStringLiteral("--gateway: '%1' is not a dotted address "
                                      "(e.g. 192.168.1.1, or 0.0.0.0 for none)")
                           .arg(read.Gateway);
            return TStartParse::Error;
        }
    }
    *options = read;
    return TStartParse::Run;
}

int ReadStartOptions(const QStringList& arguments, bool withNetwork, TStartOptions* options)
{
    QString message;
    switch (ParseStartOptions(arguments, withNetwork, options, &message)) {
    case TStartParse::Help:
        std::fputs(qPrintable(message), stdout);
        return 0;
    case TStartParse::Error:
        // value(0) gives an empty name for an empty list, where indexing would be out of range.
        std::fprintf(stderr, "%s: %s\n", qPrintable(QFileInfo(arguments.value(0)).fileName()),
                     qPrintable(message));
        return 2;
    case TStartParse::Run:
        break;
    }
    // No exit status: the caller goes on with the options just filled in.
    return -1;
}
