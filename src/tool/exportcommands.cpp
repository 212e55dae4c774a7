#include "tool/exportcommands.h"

#include "exports/exportpath.h"
#include "exports/trackwriter.h"
#include "tool/channeloptions.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdio>
#include <limits>
#include <sys/stat.h>

namespace exportcommands {

namespace {

RecordTable openRecords(const QByteArray &path, const RecordLayout &layout)
{
    QString error;
    RecordTable table = RecordTable::open(path, layout, &error);
    if (!error.isEmpty())
        throw cli::Failure(error);
    return table;
}

// --from and --to (inclusive record indexes; default all), checked against the file.
void range(const cli::Args &args, const RecordTable &table, const QByteArray &path, qsizetype *first, qsizetype *last)
{
    constexpr qint64 big = std::numeric_limits<qint64>::max() / 2;
    *first = args.integer("from", 0, 0, big);
    *last = args.integer("to", std::max<qint64>(table.size() - 1, 0), 0, big);
    if (*first > *last)
        throw cli::UsageError(QStringLiteral("--from %1 is after --to %2").arg(*first).arg(*last).toStdString());
    if (table.isEmpty())
        throw cli::Failure(QStringLiteral("%1 holds no whole %2 record").arg(cli::displayName(path), table.layout().name()));
    if (*last >= table.size())
        throw cli::UsageError(QStringLiteral("--to %1 is past the last record (%2 records in %3)")
                                  .arg(*last).arg(table.size()).arg(cli::displayName(path)).toStdString());
}

// --date YYYY-MM-DD, or an invalid date without it.
QDate dateOption(const cli::Args &args)
{
    if (!args.has("date"))
        return {};
    const QDate date = QDate::fromString(args.value("date"), Qt::ISODate);
    if (!date.isValid() || args.value("date").size() != 10)
        throw cli::UsageError(QStringLiteral("--date needs a date as YYYY-MM-DD, not \"%1\"").arg(args.value("date")).toStdString());
    return date;
}

// When the file was last written, for the rule that dates its records.
QDateTime modifiedOf(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

} // namespace

int track(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, {{"layout", "", true}, {"output", "o", true}, {"from", "", true}, {"to", "", true},
                                     {"date", "", true}, {"simplify", "", true}});
    const QByteArray path = args.singlePath("FILE");
    const QByteArray output = args.requiredPath("output");
    const exportpath::FormatInfo *format = exportpath::formatOf(QFile::decodeName(output));
    if (!format || !format->track)
        throw cli::UsageError("the output's suffix chooses the format: .gpx, .kml or .geojson");
    const RecordLayout &layout = args.layout();
    if (!fieldRoles(layout).hasTrack())
        throw cli::UsageError(QStringLiteral("records of %1 have no position: a track needs a V2 layout").arg(layout.name()).toStdString());
    track::Options options;
    options.simplify = args.number("simplify", 0, 0, 1e7);
    options.date = dateOption(args);
    const RecordTable table = openRecords(path, layout);
    range(args, table, path, &options.first, &options.last);
    options.name = QFileInfo(QFile::decodeName(path)).completeBaseName();
    if (!track::hasPosition(table, options.first, options.last))
        throw cli::Failure(QStringLiteral("%1: no record holds a position (latitude and longitude both non-zero); nothing written")
                               .arg(cli::displayName(path)));
    cli::installStopSignals();
    exportpath::Options o;
    o.first = options.first;
    o.last = options.last;
    o.date = options.date;
    o.modified = modifiedOf(path);
    o.simplify = options.simplify;
    o.source = QFile::decodeName(path);
    QString error, note;
    if (!exportpath::write(table, format->format, o, output, &error, &note, [](qsizetype) { return !cli::stop_requested; }))
        throw cli::Failure(QStringLiteral("%1: %2").arg(cli::displayName(output), error));
    cli::checkNotShrunk(path, table);
    std::printf("%s: %s\n", qPrintable(cli::displayName(output)), qPrintable(note));
    return 0;
}

int convert(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"output", "o", true}, {"from", "", true},
                                                           {"to", "", true}, {"compress", "", false}, {"date", "", true}}
                                        + channeloptions::specs);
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
    const QDate date = dateOption(args);
    const RecordLayout &layout = args.layout();
    const ChannelSet channels = channeloptions::fromArgs(args, layout);
    const RecordTable file = openRecords(path, layout);
    convert::Options options;
    range(args, file, path, &options.first, &options.last);
    cli::installStopSignals();
    exportpath::Options o;
    // The day comes from the whole recording, whatever range is written.
    if (format->format == F::NetCdf) {
        o.date = date.isValid() ? date : track::firstDay(file, modifiedOf(path), [](qsizetype) { return !cli::stop_requested; });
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
