#include "app/dataanalyzerui.h"
#include "maps/tilesource.h"
#include "acquisition/portlink.h"
#include "app/translations.h"
#include "analysis/usersettings.h"
#include "records/strictnumber.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Options checked before the window opens: a wrong value is one line and exit 2.
struct Options
{
    QByteArray file; // names as the system spells them, not necessarily UTF-8
    QString port, simPort;
    const RecordLayout *layout = nullptr;
    int baud = 0, simBaud = 0;
    bool receive = false;
    bool reconnect = false;
    bool captureDirSet = false;
    QString tiles;
    QString language; // empty: as chosen in the window
    QByteArray captureDir;
};

// The bytes of the argument that reads as text (QCoreApplication's arguments are argv
// decoded, and a name that is not UTF-8 loses bytes there): a whole argument, or the
// value of --option=text.
QByteArray rawArgument(int argc, char **argv, const QString &text, const QString &option)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (QString::fromLocal8Bit(arg) == text)
            return arg;
        const QByteArray prefix = "--" + option.toLatin1() + '=';
        if (arg.startsWith(prefix) && QString::fromLocal8Bit(arg.mid(prefix.size())) == text)
            return arg.mid(prefix.size());
    }
    return QFile::encodeName(text);
}

[[noreturn]] void usageError(const QString &text)
{
    std::fprintf(stderr, "data-analyzer: %s\n", qPrintable(text));
    std::exit(2);
}

int baudValue(const QCommandLineParser &parser, const QString &name)
{
    if (!parser.isSet(name))
        return 0;
    qint64 baud = 0;
    if (!strictnumber::whole(parser.value(name), &baud) || baud < MIN_BAUD || baud > MAX_BAUD)
        usageError(QStringLiteral("--%1 must be a whole number from %2 to %3, not \"%4\"").arg(name).arg(MIN_BAUD).arg(MAX_BAUD).arg(parser.value(name)));
    return int(baud);
}

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "The window for recorded *.dat files, live reception from a serial port and the 10 Hz NMEA\n"
        "GPS simulator. datatool does the same work on the command line."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A data file to open at start."), QStringLiteral("[FILE]"));
    parser.addOptions({
        {QStringLiteral("layout"), QStringLiteral("Record layout: %1 (default v2-raw).").arg(QLatin1String(LAYOUT_NAMES)), QStringLiteral("LAYOUT")},
        {QStringLiteral("port"), QStringLiteral("Receiving serial port, e.g. /dev/ttyUSB0, or tcp://HOST:PORT of a network serial bridge."), QStringLiteral("PATH")},
        {QStringLiteral("baud"), QStringLiteral("Baud rate of the receiving port."), QStringLiteral("N")},
        {QStringLiteral("receive"), QStringLiteral("Start receiving on --port at once.")},
        {QStringLiteral("reconnect"), QStringLiteral("Ride out a lost link: a port that goes away is opened again and the records go on into the same capture file (remembered, as the window's 🔁 check box).")},
        {QStringLiteral("capture-dir"), QStringLiteral("Folder for the capture files of this run; '' for none."), QStringLiteral("DIR")},
        {QStringLiteral("tiles"), QStringLiteral("Base map under the track: an MBTiles file or a folder of XYZ tiles ({z}/{x}/{y}.png|jpg), read from disk only (remembered, as the window's 🗺 button)."), QStringLiteral("MBTILES|DIR")},
        {QStringLiteral("lang"), QStringLiteral("The window's language for this run: zh (simplified Chinese), en (English), or another with a translation installed. Without it, the one chosen in the window's 🌐 menu, else Chinese."), QStringLiteral("zh|en")},
        {QStringLiteral("sim-port"), QStringLiteral("Output port of the GPS simulator."), QStringLiteral("PATH")},
        {QStringLiteral("sim-baud"), QStringLiteral("Baud rate of the simulator's port."), QStringLiteral("N")},
    });
}

Options parse(const QStringList &arguments, int argc, char **argv)
{
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(arguments))
        usageError(parser.errorText());
    Options o;
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        usageError(QStringLiteral("one FILE at most, not %1").arg(files.size()));
    o.file = files.isEmpty() ? QByteArray() : rawArgument(argc, argv, files[0], QString());
    if (parser.isSet(QStringLiteral("layout"))) {
        o.layout = layoutNamed(parser.value(QStringLiteral("layout")));
        if (!o.layout)
            usageError(QStringLiteral("unknown layout \"%1\" (%2)").arg(parser.value(QStringLiteral("layout")), QLatin1String(LAYOUT_NAMES)));
    }
    o.port = parser.value(QStringLiteral("port"));
    o.simPort = parser.value(QStringLiteral("sim-port"));
    for (const QString &name : {QStringLiteral("port"), QStringLiteral("sim-port")}) {
        QString host, why;
        quint16 number = 0;
        if (PortLink::isNetwork(parser.value(name)) && !PortLink::parseAddress(parser.value(name), &host, &number, &why))
            usageError(QStringLiteral("--%1 %2: %3").arg(name, parser.value(name), why));
    }
    o.baud = baudValue(parser, QStringLiteral("baud"));
    o.simBaud = baudValue(parser, QStringLiteral("sim-baud"));
    o.receive = parser.isSet(QStringLiteral("receive"));
    o.reconnect = parser.isSet(QStringLiteral("reconnect"));
    if (o.receive && o.port.isEmpty())
        usageError(QStringLiteral("--receive needs --port"));
    if (parser.isSet(QStringLiteral("tiles"))) {
        o.tiles = QFileInfo(parser.value(QStringLiteral("tiles"))).absoluteFilePath();
        TileSource::Problem problem = TileSource::Problem::None;
        if (!TileSource::open(o.tiles, &problem))
            usageError(QStringLiteral("--tiles %1: %2").arg(parser.value(QStringLiteral("tiles")), TileSource::problemText(problem)));
    }
    if (parser.isSet(QStringLiteral("lang"))) {
        o.language = parser.value(QStringLiteral("lang"));
        if (!language::isKnown(o.language))
            usageError(QStringLiteral("--lang must be one of %1, not \"%2\"").arg(language::available().join(QStringLiteral(", ")), o.language));
    }
    o.captureDirSet = parser.isSet(QStringLiteral("capture-dir"));
    const QString dir = parser.value(QStringLiteral("capture-dir"));
    if (!dir.isEmpty()) {
        o.captureDir = rawArgument(argc, argv, dir, QStringLiteral("capture-dir"));
        if (!o.captureDir.startsWith('/'))
            o.captureDir = QFile::encodeName(QDir::currentPath()) + '/' + o.captureDir;
    }
    if (!o.file.isEmpty() && o.receive)
        usageError(QStringLiteral("FILE and --receive exclude each other: a reception replaces the file's records"));
    return o;
}

void chooseText(QComboBox *box, const QString &text)
{
    if (box->findText(text) < 0)
        box->addItem(text);
    box->setCurrentText(text);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("data-analyzer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DA_VERSION));
    // --help and --version are answered without the window system, so on any terminal,
    // whatever else is given (Qt's own options among it).
    for (int i = 1; i < argc && QByteArray(argv[i]) != "--"; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-v" || arg == "--version") {
            std::printf("data-analyzer %s\n", DA_VERSION);
            return 0;
        }
        if (arg == "-h" || arg == "--help" || arg == "--help-all") {
            QCoreApplication core(argc, argv);
            QCommandLineParser parser;
            describe(parser);
            std::fputs(qPrintable(parser.helpText()), stdout);
            return 0;
        }
    }
    // A file size limit (ulimit -f) makes the capture fall back to memory, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    // A pipe whose reader went away (an export to a FIFO) is a failed write, not death.
    std::signal(SIGPIPE, SIG_IGN);
    // The options are read after Qt has taken its own (-platform, -style, ...).
    QApplication app(argc, argv);
    // The command line speaks English, also where it says what the window says;
    // then the window speaks its chosen language.
    language::install(&app, QStringLiteral("en"));
    // Qt took its own options out of argv: what is left lines up with app.arguments().
    const Options options = parse(app.arguments(), argc, argv);
    QString chosen = options.language.isEmpty() ? UserSettings::language() : options.language;
    if (!language::isKnown(chosen))
        chosen = QString::fromLatin1(language::SOURCE);
    // Qt's own texts may be missing (qt6-translations-l10n); the window's should not be.
    if (!language::install(&app, chosen) && language::current() != chosen)
        std::fprintf(stderr, "data-analyzer: no translation for --lang %s is installed; the window speaks %s\n", qPrintable(chosen),
                     qPrintable(language::current()));

    DataAnalyzerUI window;
    if (options.layout)
        window.set_layout(*options.layout, false); // for this run, not the user's choice
    if (options.captureDirSet)
        window.set_capture_dir(options.captureDir);
    if (!options.tiles.isEmpty())
        window.set_base_map(options.tiles);
    if (options.reconnect)
        window.findChild<QCheckBox *>(QStringLiteral("chk_reconnect"))->setChecked(true);
    if (!options.port.isEmpty())
        window.cb_ports->setEditText(options.port);
    if (options.baud)
        chooseText(window.cb_baudrate, QString::number(options.baud));
    if (!options.simPort.isEmpty())
        window.cb_sim_ports->setEditText(options.simPort);
    if (options.simBaud)
        chooseText(window.cb_sim_baudrate, QString::number(options.simBaud));
    window.show();
    // Once the window is up, so that a message box has its parent on screen.
    QTimer::singleShot(0, &window, [&] {
        if (!options.file.isEmpty())
            window.open_file(options.file);
        if (options.receive)
            window.toggle_serial();
    });
    return app.exec();
}
