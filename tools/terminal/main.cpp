// ponderix-terminal: a scale terminal that is not on the factory floor, for tests, benchmarks
// and trying out a set-up.

#include "CSimScale.h"
#include "CSimTerminal.h"
#include "ProductVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

// Runs a simulated scale terminal set up from the command line. The options are checked first, and
// a bad one ends the process with 2 before any port or pty is opened. The scale, which makes the
// weights and frames, is then configured and handed by reference to the terminal, which owns the
// links and the timer; the scale is declared first so that it outlives the terminal. A link that
// cannot be opened ends with 1. After that everything happens in the event loop.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ponderix-terminal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PONDERIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated scale terminal. Prints \"tcp ADDRESS:PORT\" or \"pty PATH\" first.\n"
        "Peer commands of the generic protocol: W (print a line), U (switch units), Z (zero),\n"
        "D (send the print buffer). The other protocols answer their own commands:\n"
        "  standard    LF c CR with W, P, Z, T, U, D; answers LF status range G/N/T M weight\n"
        "              units CR; an unknown command gets LF ? CR\n"
        "  twoLine     c CR with W, Z, U, S; answers LF weight units CR LF status CR ETX;\n"
        "              an unknown command gets LF ? CR ETX\n"
        "  level01     c CR LF with S, SI, Z, T, U; answers \"S S     12.34 lb\"; an unknown\n"
        "              command gets ES\n"
        "  continuous  lines with a motion letter at position 13; W, U, Z; else ?\n"
        "Commands on standard input: send [N], load POUNDS, raw TEXT, drop, refuse, accept,\n"
        "hold on|off, interval MS, quit.\n"
        "The continuous format runs through weighings from the first peer on and prints\n"
        "\"settled WEIGHT\" for each, and \"end N lines M stable\" after the last one."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption pty(QStringLiteral("pty"), QStringLiteral("Serve a pty, not TCP."));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("TCP address."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port; 0 any free."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("simple, stx, asterisks, fields or continuous."),
                                    QStringLiteral("format"), QStringLiteral("simple"));
    const QCommandLineOption delimiter(QStringLiteral("delimiter"),
                                       QStringLiteral("Field delimiter of the fields format."),
                                       QStringLiteral("char"), QStringLiteral(","));
    // 0 is a real choice, not an error: no line timer, with lines sent only on command.
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Milliseconds between lines; 0 on command."),
                                      QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption hold(QStringLiteral("hold"),
                                  QStringLiteral("Keep lines in the print buffer until D."));
    const QCommandLineOption protocol(
        QStringLiteral("protocol"),
        QStringLiteral("generic, standard, twoLine, level01 or continuous."),
        QStringLiteral("name"), QStringLiteral("generic"));
    const QCommandLineOption capacity(
        QStringLiteral("capacity"),
        QStringLiteral("Over capacity above so many pounds, under below minus a fiftieth of "
                       "it; 0 none."),
        QStringLiteral("pounds"), QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the weights."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Lines per second; overrides --interval."),
                                  QStringLiteral("n"));
    const QCommandLineOption cycle(QStringLiteral("cycle"),
                                   QStringLiteral("Continuous: milliseconds of one weighing."),
                                   QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption weighings(
        QStringLiteral("weighings"),
        QStringLiteral("Continuous: end the stream after this many weighings; 0 never."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption tell(QStringLiteral("tell"),
                                  QStringLiteral("Print \"heard BYTES\" for what peers send."));
    parser.addOption(tell);
    parser.addOptions({pty, listen, port, format, delimiter, interval, hold, protocol, capacity,
                       seed, rate, cycle, weighings});
    // Ends the process by itself for --help, --version and unknown options.
    parser.process(app);

    // Left unset until ParseFormat() accepts the text; the branch for a refusal returns before
    // anything reads it.
    CSimScale::EFormat lineFormat;
    if (!CSimScale::ParseFormat(parser.value(format), lineFormat)) {
        std::fprintf(stderr, "ponderix-terminal: unknown format %s\n",
                     qPrintable(parser.value(format)));
        return 2;
    }
    const std::optional<EProtocol> profile = ProtocolFromKey(parser.value(protocol).toLatin1());
    if (!profile) {
        std::fprintf(stderr, "ponderix-terminal: unknown protocol %s\n",
                     qPrintable(parser.value(protocol)));
        return 2;
    }
    bool capacityOk = false;
    const double capacityPounds = parser.value(capacity).toDouble(&capacityOk);
    if (!capacityOk || capacityPounds < 0) {
        std::fprintf(stderr, "ponderix-terminal: bad --capacity\n");
        return 2;
    }
    const QString delimiterText = parser.value(delimiter);
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    const QHostAddress address(parser.value(listen));
    // The range has to be checked before the cast to quint16 below, where 65536 would wrap to 0
    // and quietly ask for any free port. The length check is what makes at(0) on the delimiter
    // valid. A host name gives a null address, since QHostAddress reads only numeric addresses and
    // looks nothing up.
    if (delimiterText.size() != 1 || !portOk || portNumber > 65535 || address.isNull()) {
        std::fprintf(stderr, "ponderix-terminal: bad --delimiter, --port or --listen\n");
        return 2;
    }

    int intervalMs = parser.value(interval).toInt();
    if (parser.isSet(rate)) {
        const double perSecond = parser.value(rate).toDouble();
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        // Unreadable text becomes 0 and is refused as well. The upper bound matches the timer's
        // step of one millisecond.
        if (!(perSecond > 0 && perSecond <= 1000)) {
            std::fprintf(stderr, "ponderix-terminal: bad --rate\n");
            return 2;
        }
        // Adding 0.5 before the cut rounds to the nearest millisecond: 3 lines per second give
        // 333, 400 give 3 and 1000 give 1. The result never reaches 0, which would switch the
        // timer off.
        intervalMs = std::max(1, int(1000 / perSecond + 0.5));
    }

    CSimScale scale(lineFormat, delimiterText.at(0).toLatin1(), parser.value(seed).toUInt());
    scale.SetHolding(parser.isSet(hold));
    scale.SetProtocol(*profile);
    scale.SetCapacity(capacityPounds);
    // An interval of 0 would divide by zero; the scale then keeps its own cycle of 100 readings
    // and no limit on weighings. Otherwise the cycle time becomes a count of readings: 5000 ms at
    // 1000 ms a line is 5 readings a weighing, and at --rate 50, which is 20 ms, it is 250.
    if (intervalMs > 0)
        scale.SetCycle(parser.value(cycle).toInt() / intervalMs, parser.value(weighings).toInt());
    CSimTerminal terminal(scale, std::chrono::milliseconds(intervalMs));
    // --pty wins over --listen and --port, though those have been checked either way.
    const bool ok =
        parser.isSet(pty) ? terminal.OpenPty() : terminal.ListenTcp(address, quint16(portNumber));
    if (!ok)
        return 1;
    // Set before the event loop starts, as that is what delivers the peers' bytes.
    terminal.SetTellPeerBytes(parser.isSet(tell));
    terminal.WatchInput();
    return app.exec();
}
