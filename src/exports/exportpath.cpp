/*
 * Clamps the wanted range to the table and sends it to the writer of the chosen format. CSV and
 * DAT are streamed here through safesave::saveWith; NumPy, HDF5 and MATLAB go to convert, netCDF
 * to netcdf, and the tracks to writeTrack. A failure or a stop comes back as false with its text
 * in error.
 */
#include "exports/exportpath.h"

#include "exports/netcdfwriter.h"
#include "records/csvwriter.h"
#include "records/safesave.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace exportpath {

namespace {

// Call it only for the three formats convert writes: whatever is neither Npy nor Hdf5 becomes Mat.
convert::Format dataFormat(Format f)
{
    return f == Format::Npy ? convert::Format::Npy : f == Format::Hdf5 ? convert::Format::Hdf5 : convert::Format::Mat;
}

} // namespace

bool write(const RecordTable &table, Format format, const Options &options, const QByteArray &path, QString *error,
           QString *note, const std::function<bool(qsizetype)> &going)
{
    // Both ends are inclusive: with 1000 records, 990 to 5000 becomes 990 to 999.
    const qsizetype first = std::clamp<qsizetype>(options.first, 0, table.size());
    const qsizetype last = std::min(options.last, table.size() - 1);
    // Asked after the last record is written and before the lambda reports success, so a late stop
    // or a source cut short still fails the export.
    auto stopped = [&](QString *e) { return stoppedOrCut(table, last - first + 1, going, e); };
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
                // The last slice is the shorter one: 100000 records go out as 65536 and 34464.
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
        // An invalid day is taken as a stop, since recordingDay is given going and can be stopped
        // by it.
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
    case Format::GeoJson:
        return writeTrack(table, format, options, path, error, note, going);
    }
    return false;
}

} // namespace exportpath
