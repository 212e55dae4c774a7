#include "exports/exportpath.h"

#include "records/csvwriter.h"
#include "records/safesave.h"

#include <QFileInfo>

namespace exportpath {

bool formatFor(const QString &path, const QList<Format> &allowed, Format *format)
{
    Format f = Format::Csv;
    track::Format t;
    convert::Format c;
    if (QFileInfo(path).suffix().toLower() == QLatin1String("csv"))
        f = Format::Csv;
    else if (QFileInfo(path).suffix().toLower() == QLatin1String("dat"))
        f = Format::Dat;
    else if (track::formatFor(path, &t))
        f = t == track::Format::Gpx ? Format::Gpx : t == track::Format::Kml ? Format::Kml : Format::GeoJson;
    else if (convert::formatFor(path, &c))
        f = c == convert::Format::Npy ? Format::Npy : c == convert::Format::Hdf5 ? Format::Hdf5 : Format::Mat;
    else
        return false;
    if (!allowed.contains(f))
        return false;
    *format = f;
    return true;
}

bool isTrack(Format format)
{
    return format == Format::Gpx || format == Format::Kml || format == Format::GeoJson;
}

bool write(const RecordTable &table, Format format, const Options &options, const QByteArray &path, QString *error,
           QString *note, const std::function<bool(qsizetype)> &going)
{
    const qsizetype first = std::clamp<qsizetype>(options.first, 0, table.size());
    const qsizetype last = std::min(options.last, table.size() - 1);
    // A stop, or a source another program cut meanwhile (it read as zeros): asked before
    // the file takes its name.
    auto stopped = [&](QString *e) {
        if (going && !going(last - first + 1)) {
            *e = QStringLiteral("stopped");
            return true;
        }
        if (table.file() && table.file()->shrank()) {
            *e = QStringLiteral("数据文件在导出期间被其他程序截断");
            return true;
        }
        return false;
    };
    switch (format) {
    case Format::Csv:
        return safesave::saveWith(path, [&](QIODevice &out, QString *e) {
            return csv::writeRange(table, first, last - first + 1, out, e, going) && !stopped(e);
        }, error);
    case Format::Dat:
        return safesave::saveWith(path, [&](QIODevice &out, QString *e) {
            constexpr qsizetype slice = qsizetype(1) << 16;
            const qsizetype size = table.layout().size();
            for (qsizetype from = first; from <= last; from += slice) {
                if (going && !going(from - first)) {
                    *e = QStringLiteral("stopped");
                    return false;
                }
                const qsizetype n = std::min(slice, last - from + 1);
                if (out.write(table.bytes().constData() + from * size, n * size) != n * size) {
                    *e = out.errorString();
                    return false;
                }
                table.release(from, n);
            }
            return !stopped(e);
        }, error);
    case Format::Npy:
    case Format::Hdf5:
    case Format::Mat: {
        convert::Options o;
        o.first = first;
        o.last = last;
        o.compress = options.compress;
        o.source = options.source;
        const convert::Format c = format == Format::Npy ? convert::Format::Npy : format == Format::Hdf5 ? convert::Format::Hdf5 : convert::Format::Mat;
        return convert::write(table, c, o, path, error, note, going);
    }
    case Format::Gpx:
    case Format::Kml:
    case Format::GeoJson: {
        track::Options o;
        o.first = first;
        o.last = last;
        // One rule for every range and caller: the dates come from the whole recording.
        o.date = options.date.isValid()
            ? options.date
            : track::firstDay(table, options.modified.isValid() ? options.modified : QDateTime::currentDateTimeUtc(), going);
        if (!o.date.isValid()) {
            *error = QStringLiteral("stopped");
            return false;
        }
        o.simplify = options.simplify;
        o.name = QFileInfo(options.source).completeBaseName();
        const track::Format t = format == Format::Gpx ? track::Format::Gpx : format == Format::Kml ? track::Format::Kml : track::Format::GeoJson;
        track::Summary summary;
        const bool ok = safesave::saveWith(path, [&](QIODevice &out, QString *e) {
            return track::write(table, t, o, out, e, &summary, going) && !stopped(e);
        }, error);
        if (ok && note)
            *note = QStringLiteral("%1 points in %2 segments, of %3 records with a position")
                        .arg(summary.points).arg(summary.segments).arg(summary.positions);
        return ok;
    }
    }
    return false;
}

} // namespace exportpath
