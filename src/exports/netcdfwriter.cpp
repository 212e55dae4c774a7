/*
 * Writes a range of records as one netCDF-4 file. write() first settles the range, the source of
 * the times and the field names; then, inside safesave::saveByName, it defines the dimension,
 * attributes and variables, leaves define mode and fills the variables slice by slice. The list of
 * Variable entries made while defining drives the filling, so both phases agree on what exists.
 * Checked library calls go through ok(), which keeps the status that failed() turns into a
 * message.
 */
#include "exports/netcdfwriter.h"

#include "exports/trackclock.h"
#include "records/recordlayout.h"
#include "records/safesave.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <hdf5.h>
#include <netcdf.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace netcdf {

namespace {

// Records a chunk, and a slice written at once: 64 Ki records of float32 are 256 KiB a
// variable, large enough for deflate, small enough to keep memory flat.
constexpr qsizetype CHUNK = qsizetype(1) << 16;
constexpr int DEFLATE_LEVEL = 4;

// nc_put_vara reads its buffer in the variable's own type, and field bytes are copied there
// unconverted, so each type here must have the width and meaning of its FieldType.
nc_type typeOf(FieldType t)
{
    switch (t) {
    case FieldType::U32: return NC_UINT;
    case FieldType::I32: return NC_INT;
    case FieldType::U16: return NC_USHORT;
    case FieldType::F32: return NC_FLOAT;
    case FieldType::F64: return NC_DOUBLE;
    }
    return NC_DOUBLE;
}

// What a variable is and where its values come from.
struct Variable
{
    // Time comes from the clock, Position and Altitude are read as numbers and become NaN without
    // a fix, and Field is copied byte for byte.
    enum class Kind { Time, Position, Altitude, Field };
    Kind kind;
    int field;  // in the layout
    // Filled in by nc_def_var through define(); the filling loop writes by it.
    int varid = -1;
};

} // namespace

// Its buffers are sized by the chunk and not by the number of records. A reserved field name, a
// stop, a library error or a source that shrank gives false with the reason in error, which must
// not be null.
bool write(const RecordTable &table, const Options &options, const QByteArray &path, QString *error,
           const std::function<bool(qsizetype)> &going)
{
    const qsizetype first = std::clamp<qsizetype>(options.first, 0, table.size());
    // A negative last means up to the end of the table. A range wholly past the end gives no
    // records: with 1000 records, 1200 to 1500 becomes 1000 to 999, a count of 0.
    const qsizetype last = std::min(options.last < 0 ? table.size() - 1 : options.last, table.size() - 1);
    const qsizetype count = std::max<qsizetype>(0, last - first + 1);
    const RecordLayout &layout = table.layout();
    const FieldRoles roles = fieldRoles(layout);
    // Times are read as the device wrote them: from the recording where the records are
    // its channels applied (a calibrated gps_time is no time of day).
    const bool ownTimes = options.timeSource.isEmpty();
    const RecordTable &times = ownTimes ? table : options.timeSource;
    // Row timesFirst + i of times belongs to row first + i of table, and this pairing holds
    // through the whole range.
    const qsizetype timesFirst = ownTimes ? first : options.timeFirst;
    const int timeField = layout.indexOf(gps::TIME);
    // A separate source must have a row for each record: timeFirst 500 and a count of 200 need at
    // least 700 rows. Otherwise the file gets no time variable.
    const bool timed = times.layout().indexOf(gps::TIME) >= 0 && (ownTimes || timesFirst + count <= times.size());
    const bool isTrack = roles.hasTrack();
    // A field with such a name would collide with a variable or the dimension defined below, so it
    // is refused before a file is begun.
    for (const RecordField &f : layout.fields()) {
        if (RESERVED_NAMES.contains(f.name)) {
            *error = QStringLiteral("%1: the name is one of the variables every netCDF file of ours has (%2); choose another")
                         .arg(f.name, RESERVED_NAMES.join(QStringLiteral(", ")));
            return false;
        }
    }

    return safesave::saveByName(path, [&](const QByteArray &temp, QString *e) {
        int status = NC_NOERR;
        // Holds the last status, so failed() can be called right after a check that went wrong,
        // even one made inside text() or define().
        auto ok = [&](int s) {
            status = s;
            return s == NC_NOERR;
        };
        // The library says "HDF error" for a disk that is full: the system says which.
        auto failed = [&] {
            *e = status == NC_EHDFERR && errno ? QString::fromLocal8Bit(std::strerror(errno))
                                                 : QStringLiteral("netCDF: %1").arg(QString::fromUtf8(nc_strerror(status)));
            return false;
        };
        // Cleared so that an errno seen by failed() comes from this write and not from earlier
        // work.
        errno = 0;
        // netCDF-4 files are HDF5 files: a close that failed (a full disk) can crash
        // HDF5's teardown at exit, which is left out; failures are said here, once.
        H5dont_atexit();
        // Turns off HDF5's own printing of its error stack.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        int nc = -1;
        if (!ok(nc_create(temp.constData(), NC_NETCDF4 | NC_CLOBBER, &nc)))
            return failed();
        // Closed on every way out; a close that fails (a full disk) fails the file.
        struct Closer
        {
            // A reference and not a copy: setting nc to -1 before the explicit close further down
            // disarms this one, so the file is not closed twice.
            int &id;
            ~Closer()
            {
                if (id >= 0)
                    nc_close(id);
            }
        } closer{nc};
        int fillMode = 0;
        nc_set_fill(nc, NC_NOFILL, &fillMode); // every value is written
        int obs = -1;
        // A length of 0 is NC_UNLIMITED to the library, so an empty range gets an unlimited obs
        // that holds no records.
        if (!ok(nc_def_dim(nc, "obs", size_t(count), &obs)))
            return failed();

        auto text = [&](int var, const char *name, const QString &value) {
            const QByteArray utf8 = value.toUtf8();
            return ok(nc_put_att_text(nc, var, name, size_t(utf8.size()), utf8.constData()));
        };
        // Everything before the last dot of the file name: run.1.dat names the trajectory run.1.
        // The bytes must live until the id is written, which points into them.
        const QByteArray name = QFileInfo(options.source).completeBaseName().toUtf8();
        if (!text(NC_GLOBAL, "Conventions", QStringLiteral("CF-1.8"))
            || (isTrack && !text(NC_GLOBAL, "featureType", QStringLiteral("trajectory")))
            || !text(NC_GLOBAL, "source", options.source) || !text(NC_GLOBAL, "layout", options.layout.isEmpty() ? layout.name() : options.layout))
            return failed();
        const unsigned long long records = quint64(count);
        if (!ok(nc_put_att_ulonglong(nc, NC_GLOBAL, "record_count", NC_UINT64, 1, &records)))
            return failed();

        std::vector<Variable> variables;
        // A chunk is also a slice: 100000 records go as 65536 and 34464, and 500 records as one
        // chunk of 500. An empty range still needs a chunk length of at least 1.
        const size_t chunk = size_t(std::clamp<qsizetype>(count, 1, CHUNK));
        // Defines one variable over obs and appends it to variables, whose order is the order of
        // writing. Returns its id, or -1 with status set for failed(). The cache allows 8 bytes a
        // value, the width of the widest type.
        auto define = [&](const char *varName, nc_type type, Variable v) {
            // Each chunk is written whole, once: the library's cache of chunks (16 MiB a
            // variable by default) would only hold memory, so it holds one.
            if (!ok(nc_def_var(nc, varName, type, 1, &obs, &v.varid)) || !ok(nc_def_var_chunking(nc, v.varid, NC_CHUNKED, &chunk))
                || !ok(nc_def_var_deflate(nc, v.varid, 1, 1, DEFLATE_LEVEL))
                || !ok(nc_set_var_chunk_cache(nc, v.varid, chunk * 8, 1, 1.0f)))
                return -1;
            variables.push_back(v);
            return v.varid;
        };
        const float nanF = std::numeric_limits<float>::quiet_NaN();
        const double nanD = std::numeric_limits<double>::quiet_NaN();
        const QString coordinates = timed ? QStringLiteral("time lat lon alt") : QStringLiteral("lat lon alt");
        if (timed) {
            // The field index may be -1 when only timeSource has the time field; filling a Time
            // variable asks the clock and does not use the index.
            const int v = define("time", NC_DOUBLE, {Variable::Kind::Time, timeField});
            if (v < 0 || !text(v, "standard_name", QStringLiteral("time")) || !text(v, "long_name", QStringLiteral("time of the GPS fix"))
                || !text(v, "units", QStringLiteral("seconds since %1 00:00:00").arg(options.date.toString(Qt::ISODate)))
                || !text(v, "calendar", QStringLiteral("standard")) || !text(v, "axis", QStringLiteral("T"))
                || !ok(nc_def_var_fill(nc, v, NC_FILL, &nanD)))
                return failed();
        }
        if (isTrack) {
            // In the field's own type (a single float, calibrated or not), with the unit the
            // user gave it, else the device's.
            auto coordinate = [&](const char *varName, int field, Variable::Kind kind, const char *standard, const char *unit,
                                  const char *axis) {
                const RecordField &f = layout.fields()[field];
                // The filling loop picks its double or float buffer by the same F64 test, so the
                // two must change together.
                const bool wide = f.type == FieldType::F64;
                const int v = define(varName, wide ? NC_DOUBLE : NC_FLOAT, {kind, field});
                const QString given = options.units.value(f.name);
                return v >= 0 && text(v, "standard_name", QString::fromLatin1(standard))
                    && text(v, "units", given.isEmpty() ? QString::fromLatin1(unit) : given) && text(v, "axis", QString::fromLatin1(axis))
                    && (kind != Variable::Kind::Altitude || text(v, "positive", QStringLiteral("up")))
                    && ok(wide ? nc_def_var_fill(nc, v, NC_FILL, &nanD) : nc_def_var_fill(nc, v, NC_FILL, &nanF));
            };
            if (!coordinate("lat", roles.latitude, Variable::Kind::Position, "latitude", "degrees_north", "Y")
                || !coordinate("lon", roles.longitude, Variable::Kind::Position, "longitude", "degrees_east", "X")
                || (roles.altitude >= 0 && !coordinate("alt", roles.altitude, Variable::Kind::Altitude, "altitude", "m", "Z")))
                return failed();
        }
        for (int f = 0; f < layout.fields().size(); ++f) {
            // If no time variable was made, the time field is not skipped but stays an ordinary
            // variable of its own type.
            const RecordField &field = layout.fields()[f];
            // The framing byte says nothing; the GPS fields are the coordinates above.
            if (field.name == QLatin1String("start_byte") || (f == timeField && timed) || f == roles.latitude || f == roles.longitude
                || f == roles.altitude)
                continue;
            const int v = define(field.name.toLatin1().constData(), typeOf(field.type), {Variable::Kind::Field, f});
            if (v < 0 || !text(v, "long_name", field.name))
                return failed();
            if (const QString unit = options.units.value(field.name); !unit.isEmpty() && !text(v, "units", unit))
                return failed();
            // Without an altitude there is no alt variable to name, so "time lat lon alt" is cut
            // to "time lat lon".
            if (isTrack && !text(v, "coordinates", roles.altitude >= 0 ? coordinates : QString(coordinates).remove(QStringLiteral(" alt"))))
                return failed();
        }
        int trajectory = -1;
        if (isTrack) {
            // It has no dimensions: one single string identifies the one trajectory in the file.
            if (!ok(nc_def_var(nc, "trajectory", NC_STRING, 0, nullptr, &trajectory)) || !text(trajectory, "cf_role", QStringLiteral("trajectory_id"))
                || !text(trajectory, "long_name", QStringLiteral("the recording")))
                return failed();
        }
        // The definitions end here; what follows writes data.
        if (!ok(nc_enddef(nc)))
            return failed();
        if (trajectory >= 0) {
            const char *id = name.constData();
            if (!ok(nc_put_var_string(nc, trajectory, &id)))
                return failed();
        }

        // The values, a slice at a time, each variable gathered from the records.
        track::Clock clock(times, options.date);
        // Brings the clock to the first row to be written; the loop below then advances it one row
        // at a time.
        if (timed && !clock.seek(timesFirst, going)) {
            *e = QStringLiteral("stopped");
            return false;
        }
        std::vector<double> doubles(chunk);
        // Room for one slice of the widest type, used again for each variable.
        std::vector<char> values(chunk * 8);
        std::vector<bool> placed(chunk);
        for (qsizetype done = 0; done < count;) {
            if (going && !going(done)) {
                *e = QStringLiteral("stopped");
                return false;
            }
            const qsizetype n = std::min<qsizetype>(qsizetype(chunk), count - done);
            const qsizetype from = first + done;
            table.populate(from, n);
            // Decided once a slice for lat, lon and alt together, so a record without a fix is NaN
            // in all of them.
            if (isTrack) {
                for (qsizetype i = 0; i < n; ++i)
                    placed[size_t(i)] = track::isFix(table.number(from + i, roles.longitude), table.number(from + i, roles.latitude));
            }
            const size_t start = size_t(done), length = size_t(n);
            for (const Variable &v : variables) {
                // Only one entry has this kind, so the clock sees each row once and in ascending
                // order, although the variables are written one after another.
                if (v.kind == Variable::Kind::Time) {
                    for (qsizetype i = 0; i < n; ++i) {
                        const qint64 stamp = clock.advance(timesFirst + done + i);
                        // NaN is also the fill value declared for time, so readers take such a
                        // record as missing.
                        doubles[size_t(i)] = stamp == track::Clock::NO_TIME ? nanD : double(stamp);
                    }
                    if (!ok(nc_put_vara_double(nc, v.varid, &start, &length, doubles.data())))
                        return failed();
                    continue;
                }
                if (v.kind != Variable::Kind::Field) {
                    // Read as numbers; NaN without a fix. A single float is handed over as
                    // one: the library refuses to convert an infinity, which a float holds.
                    for (qsizetype i = 0; i < n; ++i)
                        doubles[size_t(i)] = placed[size_t(i)] ? table.number(from + i, v.field) : nanD;
                    if (layout.fields()[v.field].type == FieldType::F64) {
                        if (!ok(nc_put_vara_double(nc, v.varid, &start, &length, doubles.data())))
                            return failed();
                    } else {
                        auto *singles = reinterpret_cast<float *>(values.data());
                        for (qsizetype i = 0; i < n; ++i)
                            singles[i] = float(doubles[size_t(i)]);
                        if (!ok(nc_put_vara_float(nc, v.varid, &start, &length, singles)))
                            return failed();
                    }
                    continue;
                }
                const RecordField &field = layout.fields()[v.field];
                const int width = fieldTypeSize(field.type);
                char *out = values.data();
                // Gathers one field from the interleaved records into a dense column: with a
                // stride of 20 and a U16 field at offset 0, bytes 0-1, 20-21 and 40-41 become
                // bytes 0-5.
                const RecordTable::Column column = table.columnAt(field.offset);
                const char *in = column.data + from * column.stride;
                for (qsizetype i = 0; i < n; ++i)
                    std::memcpy(out + i * width, in + i * column.stride, size_t(width));
                if (!ok(nc_put_vara(nc, v.varid, &start, &length, out)))
                    return failed();
            }
            // Released only after each variable has read the slice.
            table.release(from, n);
            if (!ownTimes)
                times.release(timesFirst + done, n);
            done += n;
        }
        const int id = nc;
        // Closing can still write buffered data, so its result is checked here. nc is cleared
        // first, which keeps closer from closing the id again even when this close fails.
        nc = -1;
        if (!ok(nc_close(id)))
            return failed();
        // Asked after the last read so that it covers the whole range. A table without a file()
        // skips it.
        if (table.file() && table.file()->shrank()) {
            *e = QCoreApplication::translate("exports", "数据文件在导出期间被其他程序截断");
            return false;
        }
        return true;
    }, error);
}

} // namespace netcdf
