#include "exports/exportpath.h"

#include "exports/netcdfwriter.h"
#include "records/csvwriter.h"
#include "records/safesave.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace exportpath {

namespace {

const QList<FormatInfo> formatTable{
    {Format::Csv, {QStringLiteral("csv")}, "CSV (*.csv)", false},
    {Format::Dat, {QStringLiteral("dat")}, QT_TRANSLATE_NOOP("exports", "数据文件 (*.dat)"), false},
    {Format::Npy, {QStringLiteral("npy")}, "NumPy (*.npy)", false},
    {Format::Hdf5, {QStringLiteral("h5"), QStringLiteral("hdf5")}, "HDF5 (*.h5)", false},
    {Format::Mat, {QStringLiteral("mat")}, "MATLAB (*.mat)", false},
    {Format::NetCdf, {QStringLiteral("nc")}, "netCDF (*.nc)", false},
    {Format::Gpx, {QStringLiteral("gpx")}, "GPX (*.gpx)", true},
    {Format::Kml, {QStringLiteral("kml")}, "KML (*.kml)", true},
    {Format::GeoJson, {QStringLiteral("geojson"), QStringLiteral("json")}, "GeoJSON (*.geojson)", true},
};

// The writers' own names of the formats they write.
track::Format trackFormat(Format f)
{
    return f == Format::Gpx ? track::Format::Gpx : f == Format::Kml ? track::Format::Kml : track::Format::GeoJson;
}

convert::Format dataFormat(Format f)
{
    return f == Format::Npy ? convert::Format::Npy : f == Format::Hdf5 ? convert::Format::Hdf5 : convert::Format::Mat;
}

// One rule for every range, format and caller: the dates come from the whole recording.
QDate recordingDay(const RecordTable &table, const Options &options, const std::function<bool(qsizetype)> &going)
{
    return options.date.isValid()
        ? options.date
        : track::firstDay(table, options.modified.isValid() ? options.modified : QDateTime::currentDateTimeUtc(), going);
}

} // namespace

const QList<FormatInfo> &formats()
{
    return formatTable;
}

const FormatInfo &formatInfo(Format format)
{
    for (const FormatInfo &info : formatTable) {
        if (info.format == format)
            return info;
    }
    return formatTable.front();
}

const FormatInfo *formatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const FormatInfo &info : formatTable) {
        if (info.suffixes.contains(suffix))
            return &info;
    }
    return nullptr;
}

QString FormatInfo::filter() const
{
    return QCoreApplication::translate("exports", filterSource);
}

QString filters(bool track)
{
    QStringList out;
    for (const FormatInfo &info : formatTable) {
        if (info.track == track && info.format != Format::Csv && info.format != Format::Dat)
            out << info.filter();
    }
    return out.join(QStringLiteral(";;"));
}

bool isTrack(Format format)
{
    return formatInfo(format).track;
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
            *e = QCoreApplication::translate("exports", "数据文件在导出期间被其他程序截断");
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
            std::vector<char> gathered;
            for (qsizetype from = first; from <= last; from += slice) {
                if (going && !going(from - first)) {
                    *e = QStringLiteral("stopped");
                    return false;
                }
                const qsizetype n = std::min(slice, last - from + 1);
                if (out.write(table.contiguous(from, n, gathered), n * size) != n * size) {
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
        return convert::write(table, dataFormat(format), o, path, error, note, going);
    }
    case Format::NetCdf: {
        netcdf::Options o;
        o.first = first;
        o.last = last;
        o.date = recordingDay(table, options, going);
        if (!o.date.isValid()) {
            *error = QStringLiteral("stopped");
            return false;
        }
        o.source = options.source;
        o.layout = options.layout;
        o.units = options.units;
        o.timeSource = options.timeSource;
        o.timeFirst = options.timeFirst;
        return netcdf::write(table, o, path, error, going);
    }
    case Format::Gpx:
    case Format::Kml:
    case Format::GeoJson: {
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
        const track::Format t = trackFormat(format);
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
