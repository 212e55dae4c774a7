// The parts of the one export path that tracks need, apart from the writers of the
// records' formats (and their libraries): a datatool that writes tracks starts without
// loading those.
#include "exports/exportpath.h"

#include "records/keptbeside.h"
#include "records/safesave.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace exportpath {

// A day given in the options wins, then one worked out from the start time, then one from the last
// write, or from now if that is unknown. Just the last way is handed going, so writeTrack() can
// take an invalid date as a stop.
QDate recordingDay(const RecordTable &table, const Options &options, const std::function<bool(qsizetype)> &going)
{
    if (options.date.isValid())
        return options.date;
    if (options.started.isValid())
        return track::firstDayFromStart(table, options.started);
    return track::firstDay(table, options.modified.isValid() ? options.modified : QDateTime::currentDateTimeUtc(), going);
}

void dateBy(const QString &recording, const QDateTime &endedAt, Options &options)
{
    const QFileInfo source(recording);
    // An empty name has no start to look up; the invalid time makes recordingDay() fall through to
    // modified.
    options.started = recording.isEmpty() ? QDateTime() : keptbeside::startOf(recording);
    options.modified = endedAt.isValid() ? endedAt : source.exists() ? source.lastModified().toUTC() : QDateTime::currentDateTimeUtc();
}

// The stop is looked for first, so it is what *error tells when the file was cut short as well.
bool stoppedOrCut(const RecordTable &table, qsizetype done, const std::function<bool(qsizetype)> &going, QString *error)
{
    if (going && !going(done)) {
        *error = QStringLiteral("stopped");
        return true;
    }
    if (table.file() && table.file()->shrank()) {
        *error = QCoreApplication::translate("exports", "数据文件在导出期间被其他程序截断");
        return true;
    }
    return false;
}

bool writeTrack(const RecordTable &table, Format format, const Options &options, const QByteArray &path, QString *error,
                QString *note, const std::function<bool(qsizetype)> &going)
{
    if (!isTrack(format)) {
        *error = QStringLiteral("not a track format");
        return false;
    }
    // A first past the end gives an empty range: of 100 records, 250 becomes first 100 with last
    // 99, and track::write() then finds no position and fails.
    const qsizetype first = std::clamp<qsizetype>(options.first, 0, table.size());
    const qsizetype last = std::min(options.last, table.size() - 1);
    track::Options o;
    o.first = first;
    o.last = last;
    o.date = recordingDay(table, options, going);
    if (!o.date.isValid()) {
        *error = QStringLiteral("stopped");
        return false;
    }
    o.simplify = options.simplify;
    o.name = QFileInfo(options.source).completeBaseName();
    const track::Format t = format == Format::Gpx ? track::Format::Gpx : format == Format::Kml ? track::Format::Kml : track::Format::GeoJson;
    track::Summary summary;
    // The check after the writing belongs to the callback, so that a recording cut short
    // meanwhile, or a late stop, fails the save even though the points were all written.
    const bool ok = safesave::saveWith(path, [&](QIODevice &out, QString *e) {
        return track::write(table, t, o, out, e, &summary, going) && !stoppedOrCut(table, last - first + 1, going, e);
    }, error);
    if (ok && note)
        *note = QStringLiteral("%1 points in %2 segments, of %3 records with a position")
                    .arg(summary.points).arg(summary.segments).arg(summary.positions);
    return ok;
}

} // namespace exportpath
