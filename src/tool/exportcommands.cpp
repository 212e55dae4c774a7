#include "tool/exportcommands.h"

#include "exports/exportpath.h"
#include "exports/netcdfwriter.h"
#include "records/safesave.h"
#include "tool/channeloptions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QThread>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include <sys/prctl.h>

namespace exportcommands {

namespace {

// A field or channel may not take the name of a variable every netCDF file has.
void checkNetcdfNames(const ChannelSet &channels)
{
    const RecordLayout applied = channels.appliedLayout();
    for (const RecordField &f : applied.fields())
        if (netcdf::RESERVED_NAMES.contains(f.name))
            throw cli::UsageError(QStringLiteral("%1: the name is one of the variables every netCDF file of ours has (%2); choose another")
                                      .arg(f.name, netcdf::RESERVED_NAMES.join(QStringLiteral(", ")))
                                      .toStdString());
}

// convert FILE... --to-dir DIR --format F: the recordings shared out to as many worker
// processes as there are processors (the HDF5 and netCDF libraries convert one file at a
// time in a process), each converting one after another as its command converts one
// (datatool --batch-worker), with one progress line; each output is complete or not there.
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
    if (const ChannelSet channels = channeloptions::fromArgs(args, args.layout()); format == "nc")
        checkNetcdfNames(channels);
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
    // No output may be any recording of the batch (by a link, say): it would be lost.
    for (const Job &job : std::as_const(jobs))
        for (const Job &other : std::as_const(jobs))
            if (safesave::sameFile(QFile::decodeName(job.out), QFile::decodeName(other.in)))
                throw cli::UsageError(QStringLiteral("the output %1 is the recording %2: choose another folder")
                                          .arg(cli::displayName(job.out), cli::displayName(other.in))
                                          .toStdString());
    if (!QDir().mkpath(QFile::decodeName(dir)))
        throw cli::Failure(QStringLiteral("%1: cannot make the folder").arg(cli::displayName(dir)));
    cli::installStopSignals();
    const bool terminal = cli::stderrIsTerminal();
    QStringList failures;
    qsizetype next = 0, done = 0;
    auto progress = [&] {
        if (terminal)
            cli::say(QStringLiteral("\rconvert: %1 of %2 recordings done").arg(done).arg(jobs.size()));
    };
    progress();
    // A few workers, each converting one recording after another in one process: a
    // process for each small file would spend most of its time starting.
    const QString command = track ? "track" : format == "csv" ? "csv" : "convert";
    // Tracks and CSV by datatool (where it started this one), which starts sooner.
    const QString light = qEnvironmentVariable("DATATOOL_LIGHT");
    const QString program = command != QLatin1String("convert") && !light.isEmpty() && QFileInfo(light).isExecutable()
        ? light
        : QCoreApplication::applicationFilePath();
    const qsizetype parallel = std::min<qsizetype>(std::max(1, QThread::idealThreadCount()), jobs.size());
    QEventLoop loop;
    std::vector<std::unique_ptr<QProcess>> workers;
    QHash<QProcess *, QByteArray> current, pending; // the recording each is converting; its unread output
    auto feed = [&](QProcess *w) {
        if (cli::stop_requested || next >= jobs.size()) {
            w->closeWriteChannel(); // no more: it ends
            return;
        }
        const Job &job = jobs[next++];
        current.insert(w, job.in);
        w->write(job.in.toHex() + ' ' + job.out.toHex() + '\n');
    };
    auto settle = [&](const QString &failure) {
        if (!failure.isEmpty())
            failures << failure;
        ++done;
        progress();
    };
    for (qsizetype i = 0; i < parallel; ++i) {
        auto w = std::make_unique<QProcess>();
        QProcess *p = w.get();
        p->setProcessChannelMode(QProcess::SeparateChannels);
        // A worker ends with this process, however this one ends (SIGKILL too).
        p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QObject::connect(p, &QProcess::readyReadStandardOutput, &loop, [&, p] {
            pending[p] += p->readAllStandardOutput();
            for (qsizetype nl; (nl = pending[p].indexOf('\n')) >= 0;) {
                const QByteArray line = pending[p].left(nl);
                pending[p].remove(0, nl + 1);
                settle(line.startsWith("ok") ? QString() : QString::fromUtf8(QByteArray::fromHex(line.mid(line.indexOf(' ') + 1))));
                current.remove(p);
                feed(p);
            }
        });
        QObject::connect(p, &QProcess::finished, &loop, [&, p] {
            // One that ended in the middle of a recording failed that recording.
            if (current.contains(p)) {
                const QString said = QString::fromLocal8Bit(p->readAllStandardError()).trimmed();
                settle(said.isEmpty() ? QStringLiteral("%1: failed").arg(cli::displayName(current.take(p))) : said);
            }
            if (std::all_of(workers.begin(), workers.end(), [](const auto &w) { return w->state() == QProcess::NotRunning; }))
                loop.quit();
        });
        QObject::connect(p, &QProcess::errorOccurred, &loop, [&, p](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return;
            settle(QStringLiteral("%1: datatool did not start: %2").arg(cli::displayName(current.take(p)), p->errorString()));
            if (std::all_of(workers.begin(), workers.end(), [](const auto &w) { return w->state() == QProcess::NotRunning; }))
                loop.quit();
        });
        workers.push_back(std::move(w));
    }
    for (const auto &w : workers) {
        w->start(program, QStringList{"--batch-worker", command} + passed);
        feed(w.get());
    }
    QTimer stopping;
    QObject::connect(&stopping, &QTimer::timeout, &loop, [&] {
        if (!cli::stop_requested)
            return;
        next = jobs.size();
        for (const auto &w : workers)
            if (w->state() != QProcess::NotRunning)
                w->terminate(); // each stops cleanly and leaves no part of its file
    });
    stopping.start(50);
    if (std::any_of(workers.begin(), workers.end(), [](const auto &w) { return w->state() != QProcess::NotRunning; }))
        loop.exec();
    for (const auto &w : workers)
        w->waitForFinished(-1);
    // What no worker took (all failed to start, or a stop came) is not converted.
    if (!cli::stop_requested)
        for (; next < jobs.size(); ++next)
            settle(QStringLiteral("%1: not converted").arg(cli::displayName(jobs[next].in)));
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
    if (format->format == F::NetCdf)
        checkNetcdfNames(channels);
    const RecordTable file = cli::openRecords(path, layout);
    convert::Options options;
    cli::range(args, file, path, &options.first, &options.last);
    cli::installStopSignals();
    exportpath::Options o;
    // The day comes from the whole recording, whatever range is written.
    if (format->format == F::NetCdf) {
        o.date = cli::recordingDay(path, file, date);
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
