#include "tool/exportcommands.h"

#include "exports/exportpath.h"
#include "tool/channeloptions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QFileInfo>

#include <cstdio>
#include <limits>

namespace exportcommands {

namespace {

// convert FILE... --to-dir DIR --format F: each recording by a datatool of its own, as
// many at once as there are processors (the HDF5 and netCDF libraries convert one file
// at a time in a process), with one progress line; each output is complete or not there.
int convertMany(const cli::Args &args)
{
    const QString format = args.required("format").toLower();
    const QStringList formats{"nc", "h5", "npy", "mat", "csv", "gpx", "kml", "geojson"};
    if (!formats.contains(format))
        throw cli::UsageError(QStringLiteral("--format %1: one of %2").arg(format, formats.join(", ")).toStdString());
    for (const char *option : {"output", "from", "to"})
        if (args.has(option))
            throw cli::UsageError(QStringLiteral("--%1 is for one recording, not with --to-dir").arg(option).toStdString());
    const QByteArray dir = args.requiredPath("to-dir");
    const bool track = format == "gpx" || format == "kml" || format == "geojson";
    if (args.has("compress") && format != "h5")
        throw cli::UsageError("--compress is for .h5 files");
    if (args.has("date") && !track && format != "nc")
        throw cli::UsageError("--date is for nc, gpx, kml and geojson");
    // What each conversion would refuse is refused here, once, before anything is made.
    cli::dateOption(args);
    channeloptions::fromArgs(args, args.layout());
    // The options each conversion takes, as given.
    QStringList passed;
    for (const char *option : {"layout", "date", "scale", "unit", "channel", "channels-file"}) {
        if (track && QByteArray(option) != "layout" && QByteArray(option) != "date" && args.has(option))
            throw cli::UsageError(QStringLiteral("--%1 is not for tracks").arg(option).toStdString());
        for (const QString &value : args.values(option))
            passed << QStringLiteral("--%1").arg(option) << value;
    }
    if (args.has("compress"))
        passed << "--compress";
    struct Job
    {
        QByteArray in, out;
    };
    QList<Job> jobs;
    QHash<QString, QString> taken; // output name -> the recording it is for
    for (const QByteArray &in : args.positionalPaths()) {
        const QString name = QFileInfo(QFile::decodeName(in)).completeBaseName() + "." + format;
        if (taken.contains(name))
            throw cli::UsageError(QStringLiteral("%1 and %2 would both be %3").arg(taken[name], cli::displayName(in), name).toStdString());
        taken.insert(name, cli::displayName(in));
        jobs << Job{in, QFile::encodeName(QDir(QFile::decodeName(dir)).filePath(name))};
    }
    if (jobs.isEmpty())
        throw cli::UsageError("missing FILE");
    if (!QDir().mkpath(QFile::decodeName(dir)))
        throw cli::Failure(QStringLiteral("%1: cannot make the folder").arg(cli::displayName(dir)));
    cli::installStopSignals();
    const int parallel = std::max(1, QThread::idealThreadCount());
    const bool terminal = cli::stderrIsTerminal();
    QList<QProcess *> running;
    QStringList failures;
    qsizetype next = 0, done = 0;
    auto progress = [&] {
        if (terminal)
            cli::say(QStringLiteral("\rconvert: %1 of %2 recordings done").arg(done).arg(jobs.size()));
    };
    progress();
    while (done < jobs.size()) {
        while (!cli::stop_requested && running.size() < parallel && next < jobs.size()) {
            const Job &job = jobs[next++];
            // A child takes its arguments as text: a name that is not text in the
            // locale would name another file there.
            if (QFile::encodeName(QFile::decodeName(job.in)) != job.in) {
                failures << QStringLiteral("%1: a file name that is not text in this locale; convert it on its own with -o")
                                .arg(cli::displayName(job.in));
                ++done;
                progress();
                continue;
            }
            auto *p = new QProcess;
            p->setProperty("in", job.in);
            p->setProcessChannelMode(QProcess::SeparateChannels);
            const QString command = track ? "track" : format == "csv" ? "csv" : "convert";
            // Tracks and CSV by datatool (where it started this one), which starts sooner.
            const QString light = qEnvironmentVariable("DATATOOL_LIGHT");
            const QString program = command != QLatin1String("convert") && !light.isEmpty() && QFileInfo(light).isExecutable()
                ? light
                : QCoreApplication::applicationFilePath();
            // The recording after "--": a name that begins with a dash is no option.
            p->start(program,
                     QStringList{command, "-o", QFile::decodeName(job.out)} + passed + QStringList{"--", QFile::decodeName(job.in)});
            running << p;
        }
        if (cli::stop_requested) {
            for (QProcess *p : running)
                p->terminate(); // each stops cleanly and leaves no part of its file
            next = jobs.size();
        }
        if (running.isEmpty())
            break;
        for (qsizetype i = 0; i < running.size();) {
            QProcess *p = running[i];
            if (p->state() != QProcess::NotRunning && !p->waitForFinished(50)) {
                ++i;
                continue;
            }
            const QString in = cli::displayName(p->property("in").toByteArray());
            if (p->error() == QProcess::FailedToStart) {
                failures << QStringLiteral("%1: datatool did not start: %2").arg(in, p->errorString());
            } else if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
                const QString said = QString::fromLocal8Bit(p->readAllStandardError()).trimmed();
                failures << (said.isEmpty() ? QStringLiteral("%1: failed").arg(in) : said);
            }
            delete p;
            running.removeAt(i);
            ++done;
            progress();
        }
    }
    if (terminal)
        cli::say(QStringLiteral("\n"));
    for (const QString &f : failures)
        cli::say(f + "\n");
    if (cli::stop_requested)
        throw cli::Failure(QStringLiteral("stopped"));
    std::printf("%s: %lld of %lld recordings converted to .%s\n", qPrintable(cli::displayName(dir)),
                (long long)(jobs.size() - failures.size()), (long long)jobs.size(), qPrintable(format));
    return failures.isEmpty() ? 0 : 1;
}

} // namespace

int convert(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"output", "o", true}, {"from", "", true},
                                                           {"to", "", true}, {"compress", "", false}, {"date", "", true},
                                                           {"to-dir", "", true}, {"format", "", true}}
                                        + channeloptions::specs);
    if (args.has("to-dir") || args.has("format"))
        return convertMany(args);
    const QByteArray path = args.singlePath("FILE");
    const QByteArray output = args.requiredPath("output");
    const exportpath::FormatInfo *format = exportpath::formatOf(QFile::decodeName(output));
    using F = exportpath::Format;
    if (!format || !QList<F>{F::Npy, F::Hdf5, F::Mat, F::NetCdf}.contains(format->format))
        throw cli::UsageError("the output's suffix chooses the format: .npy, .h5, .mat or .nc");
    if (args.has("compress") && format->format != F::Hdf5)
        throw cli::UsageError("--compress is for .h5 files (netCDF is always compressed)");
    if (args.has("date") && format->format != F::NetCdf)
        throw cli::UsageError("--date is for .nc files");
    const QDate date = cli::dateOption(args);
    const RecordLayout &layout = args.layout();
    const ChannelSet channels = channeloptions::fromArgs(args, layout);
    const RecordTable file = cli::openRecords(path, layout);
    convert::Options options;
    cli::range(args, file, path, &options.first, &options.last);
    cli::installStopSignals();
    exportpath::Options o;
    // The day comes from the whole recording, whatever range is written.
    if (format->format == F::NetCdf) {
        o.date = date.isValid() ? date : track::firstDay(file, cli::modifiedOf(path), [](qsizetype) { return !cli::stop_requested; });
        if (!o.date.isValid())
            throw cli::Failure(QStringLiteral("%1: stopped").arg(cli::displayName(output)));
        const RecordLayout applied = channels.appliedLayout();
        for (const RecordField &f : applied.fields())
            if (const QString unit = channels.unitOf(f.name); !unit.isEmpty())
                o.units.insert(f.name, unit);
    }
    // The channels applied to the range, in memory: the writers take records as they are.
    RecordTable table = file;
    if (!channels.isIdentity()) {
        table = channeloptions::applied(channels, file, options.first, options.last - options.first + 1);
        // The times of the recording's own records, whose days are counted from its first.
        o.timeSource = file;
        o.timeFirst = options.first;
        options.last -= options.first;
        options.first = 0;
    }
    options.compress = args.has("compress");
    options.source = QFileInfo(QFile::decodeName(path)).fileName();
    o.layout = layout.name();
    o.first = options.first;
    o.last = options.last;
    o.compress = options.compress;
    o.source = options.source;
    QString error, note;
    if (!exportpath::write(table, format->format, o, output, &error, &note, [](qsizetype) { return !cli::stop_requested; }))
        throw cli::Failure(QStringLiteral("%1: %2").arg(cli::displayName(output), error));
    cli::checkNotShrunk(path, file);
    std::printf("%s: %lld %s records%s\n", qPrintable(cli::displayName(output)), (long long)(options.last - options.first + 1),
                qPrintable(table.layout().name()), note.isEmpty() ? "" : qPrintable(QStringLiteral(", ") + note));
    return 0;
}

} // namespace exportcommands
