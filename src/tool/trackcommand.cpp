/*
 * Turns a record file into a track file whose format follows the suffix of the output name. The
 * arguments and the layout are checked before the records are opened, then the range is settled
 * and searched for a position before the writer is called. Each refusal is thrown as an exception,
 * so 0 is returned only after the track has been written.
 */
#include "tool/trackcommand.h"

#include "exports/exportpath.h"

#include <QFileInfo>

#include <cstdio>

namespace trackcommand {

int track(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, {{"layout", "", true}, {"output", "o", true}, {"from", "", true}, {"to", "", true},
                                     {"date", "", true}, {"simplify", "", true}});
    const QByteArray path = args.singlePath("FILE");
    const QByteArray output = args.requiredPath("output");
    const exportpath::FormatInfo *format = exportpath::formatOf(QFile::decodeName(output));
    // A suffix that formatOf knows is not enough: its entry must also be marked as a track format.
    if (!format || !format->track)
        throw cli::UsageError("the output's suffix chooses the format: .gpx, .kml or .geojson");
    const RecordLayout &layout = args.layout();
    if (!fieldRoles(layout).hasTrack())
        throw cli::UsageError(QStringLiteral("records of %1 have no position: a track needs a V2 layout").arg(layout.name()).toStdString());
    track::Options options;
    options.simplify = args.number("simplify", 0, 0, 1e7);
    options.date = cli::dateOption(args);
    const RecordTable table = cli::openRecords(path, layout);
    cli::range(args, table, path, &options.first, &options.last);
    options.name = QFileInfo(QFile::decodeName(path)).completeBaseName();
    // Asked only after the range is set, so a position outside the chosen records does not count.
    if (!track::hasPosition(table, options.first, options.last))
        throw cli::Failure(QStringLiteral("%1: no record holds a position (latitude and longitude both non-zero); nothing written")
                               .arg(cli::displayName(path)));
    // Installed before the day is looked up and the track written, as both steps can end early on
    // a stop: the first through an invalid date, the second through the callback, which returns
    // false once stop_requested is set.
    cli::installStopSignals();
    exportpath::Options o;
    o.first = options.first;
    o.last = options.last;
    o.date = cli::recordingDay(path, table, options.date);
    if (!o.date.isValid())
        throw cli::Failure(QStringLiteral("%1: stopped").arg(cli::displayName(output)));
    o.simplify = options.simplify;
    o.source = QFile::decodeName(path);
    QString error, note;
    if (!exportpath::writeTrack(table, format->format, o, output, &error, &note, [](qsizetype) { return !cli::stop_requested; }))
        throw cli::Failure(QStringLiteral("%1: %2").arg(cli::displayName(output), error));
    cli::checkNotShrunk(path, table);
    std::printf("%s: %s\n", qPrintable(cli::displayName(output)), qPrintable(note));
    return 0;
}

} // namespace trackcommand
