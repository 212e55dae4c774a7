// datatool: the tool's records, framing, CSV and GPS simulator on the command line.
#include "tool/catalogcommand.h"
#include "tool/cli.h"
#include "tool/exportcommands.h"
#include "tool/filecommands.h"
#include "tool/plotcommand.h"
#include "tool/portcommands.h"
#include "tool/psdcommand.h"
#include "tool/trackcommand.h"

#include <QCoreApplication>
#include <QTranslator>
#ifdef DATATOOL_FULL
#include <QApplication>
#endif

#include <memory>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The commands that need the libraries of the records' formats, of spectra and of
// drawing run in datatool-full, which datatool starts in its place: the others (most
// runs, and those over many files in scripts) start without loading them.
#ifdef DATATOOL_FULL
#define FULL(run) run
#else
#define FULL(run) nullptr
#endif

// The channel options of the commands that read records (see channeloptions).
#define CHANNELS " [--scale FIELD=SCALE[,OFFSET]] [--unit NAME=UNIT] [--channel NAME=EXPR] [--channels-file F]"

namespace {

struct Command
{
    const char *name;
    const char *usage;
    const char *help;
    int (*run)(const cli::RawArgs &);
};

const Command commands[] = {
    {"info", "info FILE [--json] [--layout L]", "layout, record count, trailing bytes, min/max of every field, records with a position; --json: one object with layout, records, bytes, first_time, last_time, positions, bounds [west, south, east, north] of the fixes and the gaps of a capture ({\"after_record\": N, \"seconds\": S}, kept in FILE.events.json)", filecommands::info},
    {"csv", "csv FILE [-o OUT] [--layout L]" CHANNELS, "the CSV the window exports, streamed (standard output without -o); derived channels are columns after the layout's own, calibrated fields keep their names", filecommands::csv},
    {"stats", "stats FILE [--from A] [--to B] [--json] [--layout L]" CHANNELS, "min, max, mean, rms, peak-to-peak, count of finite values and unit of every field and derived channel over records A..B (inclusive), the coordinates and altitude over the records with a position only (both coordinates non-zero and finite; left_out counts the others); --json: one object {\"records\": N, \"fields\": {NAME: {...}}}", filecommands::stats},
    {"find", "find FILE --where EXPR [--min-records N] [--from A] [--to B] [--json | -o EVENTS.csv] [--no-index] [--layout L]" CHANNELS, "events: the runs of consecutive records where the condition (an expression as --channel takes, true where not zero) holds, at least N records long (default 1), as inclusive record indexes; --json prints {\"count\": K, \"events\": [[first, last], ...]}, -o writes first,last,records,time_first,time_last. The bounds of the fields compared with numbers are kept per block in FILE.blocks, and a later search of the same, unwritten file reads only the blocks where its condition may hold; --no-index neither reads nor writes it", filecommands::find},
    {"gen", "gen --count N -o FILE [--seed S] [--shape smooth|survey] [--layout L]", "a sample data file. smooth: sine channels and a slow straight track; survey: noisy channels with spikes and a track that goes back and forth with GPS jitter on every record and fix drop-outs. Both start without a fix", filecommands::gen},
    {"play", "play FILE --port DEV [--baud B] [--loop] [--rate RECORDS_PER_S|unlimited] [--stall S] [--layout L]", "a virtual device: the file's records onto a port, paced at the line's byte rate. A receiver that takes nothing for S seconds (default 10) ends it with exit status 1", portcommands::play},
    {"record", "record --port DEV -o FILE [--baud B] [--count N] [--seconds S] [--reconnect] [--layout L]", "receive records headless into a *.dat file; SIGINT/SIGTERM stop it cleanly. --reconnect: a port that goes away (a device unplugged, a bridge restarted) is opened again and the records go on into the same file; each gap (records before it, start, seconds) is kept in FILE.events.json. FILE is written from the first record on, so a capture that ends before any record (a failure, the time, a stop, the peer gone) leaves it as it was and exits with status 1", portcommands::record},
    {"gps-sim", "gps-sim --port DEV [--baud B] [--seconds S]", "the 10 Hz NMEA GPS simulator, headless; exit status 1 when the port was never reached", portcommands::gpsSim},
    {"ports", "ports", "the serial ports, as the window lists them", portcommands::ports},
    {"track", "track FILE -o OUT.gpx|.kml|.geojson [--layout L] [--from I] [--to J] [--date YYYY-MM-DD] [--simplify METRES]",
     "the GPS track: a point for each record with a position, a segment ended by records without one; dates from the whole recording: its first time of day on --date, or else its last record on or before the moment the file was last written (UTC), the date moving on at midnight, whatever range is written; --simplify keeps every position within METRES of the line written", trackcommand::track},
    {"catalog", "catalog PATH... [-o catalog.csv|catalog.json] [--recursive] [--layout L]",
     "a row a recording (the files named, and the *.dat files of the folders named; --recursive: of their subfolders too): path, layout, records, bytes, start, end (ISO 8601 UTC, dated as track dates them), duration_s, fixes, west, south, east, north (of the fixes) and gaps (of a capture's link, kept in FILE.events.json); CSV on standard output without -o. Files that are not recordings of the layout are said on standard error and left out", catalogcommand::catalog},
    {"convert", "convert FILE -o OUT.npy|.h5|.mat|.nc [--layout L] [--from I] [--to J] [--compress] [--date YYYY-MM-DD]" CHANNELS " | convert FILE... --to-dir DIR --format nc|h5|npy|mat|csv|gpx|kml|geojson [--layout L] [--compress] [--date YYYY-MM-DD]" CHANNELS,
     "the records for numpy (a structured array), HDF5 (a compound dataset \"records\"; --compress: gzip), MATLAB (a column vector a field; version 5, or 7.3 where a variable needs it) or netCDF-4 (a CF-1.8 trajectory for xarray, ncread and the NCO/CDO tools: time in seconds since the recording's first day, lat/lon/alt with NaN where a record has no position, a variable a channel; deflated; --date as for track). With --to-dir: each FILE to DIR/NAME.FORMAT as the command of its format writes it, as many at once as there are processors, with one progress line; exit status 1 when any failed (each said)", FULL(exportcommands::convert)},
    {"psd", "psd FILE [--layout L] [--channels 1,2,3] [--from I] [--to J] [--rate HZ] [--nperseg N] [--overlap N] [--window hann|hamming|blackmanharris|flattop|boxcar] [--detrend constant|linear|none] [--scaling density|spectrum] [-o OUT.csv]" CHANNELS,
     "Welch's power spectral density of the channels over records I..J (inclusive), as scipy.signal.welch computes it, as CSV (frequency_hz, then one column a channel). Without --rate the sample rate comes from the GPS time. Defaults: 4096-record Hann segments, half overlapping, mean removed, density", FULL(psdcommand::psd)},
    {plotcommand::name, "plot FILE -o OUT.(png|svg|pdf) [--size WxH] [--layout L] [--panels waveform,trajectory,altitude]" CHANNELS,
     "the window's panels as an image, drawn as the window draws them, without a display; default all three stacked, 1600x1000", FULL(plotcommand::plot)},
    {plotcommand::mapName, "map FILE -o OUT.(png|svg|pdf) [--tiles MBTILES|DIR] [--color-by NAME [--color-range LO,HI]] [--size WxH] [--from A] [--to B] [--json] [--layout L]" CHANNELS,
     "the track of records A..B as the window's trajectory panel draws it, over a base map of the user's own tiles (an MBTiles file or an XYZ folder; Web Mercator, equal scales; nothing is fetched); --color-by colours the track by a field or derived channel (the mean of the records on each pixel, viridis, a legend from the 2nd to the 98th percentile or --color-range); default 1200x1000. --json prints {\"plot_rect\": [x, y, w, h], \"bounds\": [west, south, east, north], \"zoom\": z}: where the map lies in the image and the longitudes and latitudes of its edges", FULL(plotcommand::map)},
};
#undef CHANNELS
#undef FULL

void usage(FILE *to)
{
    std::fprintf(to, "usage: datatool COMMAND [ARGS]   (layouts: v1-raw, v1-corr, v2-raw, v2-corr; default v2-raw)\n"
                     "       datatool --version | --help\n");
    for (const Command &c : commands)
        std::fprintf(to, "  datatool %s\n      %s\n", c.usage, c.help);
}

// What was printed must have reached its destination: a full disk or a closed
// standard output is a failure, not a success.
int closeStdout(const char *command)
{
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    const int saved = errno ? errno : EIO;
    if (std::fclose(stdout) != 0 || failed) {
        std::fprintf(stderr, "datatool %s: standard output: %s\n", command, std::strerror(failed ? saved : errno));
        return 1;
    }
    return 0;
}

// datatool --batch-worker COMMAND OPTION...: what convert --to-dir shares out. Reads a
// job a line from standard input (the recording and the output, each as hex of the
// names' bytes), runs COMMAND -o OUTPUT OPTION... -- RECORDING as it runs on its own,
// and answers a line for each: "ok", or "failed " and the message as hex. Ends at the
// end of its input or at SIGTERM (the recording being converted then fails whole).
int batchWorker(const Command &c, const cli::RawArgs &options)
{
    // The commands' own lines (what they wrote) go nowhere: the answers are the output.
    std::fflush(stdout);
    const int answers = ::dup(STDOUT_FILENO);
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    cli::installStopSignals();
    QByteArray line;
    for (int ch; (ch = std::getchar()) != EOF;) {
        if (ch != '\n') {
            line += char(ch);
            continue;
        }
        const QList<QByteArray> parts = line.split(' ');
        line.clear();
        if (parts.size() != 2)
            return 2;
        cli::RawArgs args{"-o", QByteArray::fromHex(parts[1])};
        args += options;
        args << "--" << QByteArray::fromHex(parts[0]);
        QByteArray answer = "ok\n";
        try {
            if (c.run(args) != 0)
                answer = "failed " + QStringLiteral("%1: failed").arg(cli::displayName(QByteArray::fromHex(parts[0]))).toUtf8().toHex() + '\n';
        } catch (const std::exception &e) {
            answer = "failed " + (QByteArray("datatool ") + c.name + ": " + e.what()).toHex() + '\n';
        }
        std::fflush(stdout);
        if (::write(answers, answer.constData(), size_t(answer.size())) != answer.size() || cli::stop_requested)
            return 1;
    }
    return 0;
}

#ifndef DATATOOL_FULL
// Runs the command in datatool-full: beside this program (a build), else where the
// package installs it, found from here or at the installed path. Returns only when it
// could not be started. It is told where this program is (DATATOOL_LIGHT), for the
// commands it hands on that this one runs.
int runFull(char *argv[], const char *command)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const QByteArray program = n > 0 ? QByteArray(self, n) : QByteArray();
    QList<QByteArray> places;
    if (const qsizetype slash = program.lastIndexOf('/'); slash > 0) {
        const QByteArray dir = program.left(slash);
        places << dir + "/datatool-full" << dir + "/" DATATOOL_FULL_FROM_BIN "/datatool-full";
        qputenv("DATATOOL_LIGHT", program);
    }
    places << QByteArray(DATATOOL_FULL_INSTALLED "/datatool-full");
    // The first place that holds it says why it did not start; else none does.
    QByteArray failedPath;
    int failure = ENOENT;
    for (const QByteArray &path : places) {
        std::fflush(nullptr);
        ::execv(path.constData(), argv);
        if (errno != ENOENT && failedPath.isEmpty()) {
            failedPath = path;
            failure = errno;
        }
    }
    if (!failedPath.isEmpty())
        std::fprintf(stderr, "datatool %s: %s, which runs it, cannot be started: %s\n", command, failedPath.constData(),
                     std::strerror(failure));
    else
        std::fprintf(stderr, "datatool %s: datatool-full, which runs it, is not installed (looked for beside datatool and in %s)\n",
                     command, DATATOOL_FULL_INSTALLED);
    return 1;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    // A standard stream that was closed would otherwise be the next file opened here,
    // and text meant for the terminal would land in it. Hold its place with /dev/null
    // open the wrong way round, so any use of it fails as a closed stream would.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
    // A file size limit or a reader that went away are write failures to report, not
    // reasons to die without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#ifndef DATATOOL_FULL
    // (A command's help is its usage, here as well.)
    bool help = false;
    for (int i = 2; i < argc; ++i)
        help = help || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
    if (argc > 1 && !help) {
        const bool worker = argc > 2 && std::strcmp(argv[1], "--batch-worker") == 0;
        for (const Command &c : commands) {
            if (!c.run && std::strcmp(argv[worker ? 2 : 1], c.name) == 0)
                return runFull(argv, c.name);
        }
    }
#endif
    std::unique_ptr<QCoreApplication> app;
#ifdef DATATOOL_FULL
    // The panels of plot are the window's: they need a GUI application, which here
    // draws offscreen whatever display there is.
    if (argc > 1 && (std::strcmp(argv[1], plotcommand::name) == 0 || std::strcmp(argv[1], plotcommand::mapName) == 0)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    // The texts datatool shares with the window are written in the window's Chinese;
    // datatool says them in English.
    QTranslator english;
    if (english.load(QStringLiteral(":/i18n/data-analyzer_en.qm")))
        QCoreApplication::installTranslator(&english);
    // The raw bytes: a file name that is not valid in the locale's encoding must
    // still name the same file.
    cli::RawArgs arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    if (arguments.isEmpty()) {
        usage(stderr);
        return 2;
    }
    const QString name = QString::fromLocal8Bit(arguments.takeFirst());
    if (name == QLatin1String("--batch-worker") && !arguments.isEmpty()) {
        const QByteArray command = arguments.takeFirst();
        for (const Command &c : commands) {
            if (command == c.name && c.run)
                return batchWorker(c, arguments);
        }
        return 2;
    }
    if (name == QLatin1String("--version")) {
        std::printf("datatool %s\n", DA_VERSION);
        return closeStdout("version");
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        usage(stdout);
        return closeStdout("help");
    }
    for (const Command &c : commands) {
        if (name != QLatin1String(c.name))
            continue;
        if (arguments.contains("--help") || arguments.contains("-h")) {
            std::printf("usage: datatool %s\n  %s\n", c.usage, c.help);
            return closeStdout(c.name);
        }
        try {
            const int status = c.run(arguments);
            return status == 0 ? closeStdout(c.name) : status;
        } catch (const cli::UsageError &e) {
            std::fprintf(stderr, "datatool %s: %s (usage: datatool %s)\n", c.name, e.what(), c.usage);
            return 2;
        } catch (const cli::Failure &e) {
            std::fprintf(stderr, "datatool %s: %s\n", c.name, e.what());
            return 1;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "datatool %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "datatool: unknown command \"%s\"\n", qPrintable(name));
    usage(stderr);
    return 2;
}
