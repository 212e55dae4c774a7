// datatool: the tool's records, framing, CSV and GPS simulator on the command line.
#include "cli.h"
#include "filecommands.h"
#include "portcommands.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

struct Command
{
    const char *name;
    const char *usage;
    const char *help;
    int (*run)(const QStringList &);
};

const Command commands[] = {
    {"info", "info FILE [--layout L]", "layout, record count, trailing bytes, min/max of every field, records with a position", filecommands::info},
    {"csv", "csv FILE [-o OUT] [--layout L]", "the CSV the window exports, streamed (standard output without -o)", filecommands::csv},
    {"gen", "gen --count N -o FILE [--seed S] [--layout L]", "a sample data file: smooth noisy channels and a GPS track that starts without a fix", filecommands::gen},
    {"play", "play FILE --port DEV [--baud B] [--loop] [--rate RECORDS_PER_S|unlimited] [--layout L]", "a virtual device: the file's records onto a port, paced at the line's byte rate", portcommands::play},
    {"record", "record --port DEV -o FILE [--baud B] [--count N] [--seconds S] [--layout L]", "receive records headless into a *.dat file; SIGINT/SIGTERM stop it cleanly", portcommands::record},
    {"gps-sim", "gps-sim --port DEV [--baud B] [--seconds S]", "the 10 Hz NMEA GPS simulator, headless", portcommands::gpsSim},
    {"ports", "ports", "the serial ports, as the window lists them", portcommands::ports},
};

void usage(FILE *to)
{
    std::fprintf(to, "usage: datatool COMMAND [ARGS]   (layouts: v1-raw, v1-corr, v2-raw, v2-corr; default v2-raw)\n");
    for (const Command &c : commands)
        std::fprintf(to, "  datatool %s\n      %s\n", c.usage, c.help);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        usage(stderr);
        return 2;
    }
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        usage(stdout);
        return 0;
    }
    for (const Command &c : commands) {
        if (name != QLatin1String(c.name))
            continue;
        if (arguments.contains("--help") || arguments.contains("-h")) {
            std::printf("usage: datatool %s\n  %s\n", c.usage, c.help);
            return 0;
        }
        try {
            return c.run(arguments);
        } catch (const cli::UsageError &e) {
            std::fprintf(stderr, "datatool %s: %s\nusage: datatool %s\n", c.name, e.what(), c.usage);
            return 2;
        } catch (const cli::Failure &e) {
            std::fprintf(stderr, "datatool %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "datatool: unknown command \"%s\"\n", qPrintable(name));
    usage(stderr);
    return 2;
}
