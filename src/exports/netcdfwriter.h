#pragma once

#include "records/recordtable.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

// Records as a CF-1.8 trajectory in netCDF-4 (featureType "trajectory", one dimension
// "obs" over the records): time in seconds since the recording's first day, lat, lon
// and alt (NaN where a record has no position), each other field a variable of its own
// type, and a "trajectory" variable naming the recording. Chunked, shuffled and
// deflated; written a slice at a time, so memory stays the same for any record count.
// The file is complete or not there.
namespace netcdf {

struct Options
{
    qsizetype first = 0, last = -1; // inclusive
    // The day of the recording's first time of day (see track::firstDay).
    QDate date;
    QString source;               // the recording's name, for the attributes
    QString layout;               // the layout the records were read with
    QHash<QString, QString> units; // a field's unit, where it has one
    // Where the times come from when the table is not the recording itself (its channels
    // applied to a range, in memory): the recording, and the row of the first record
    // written. The day of a record is then counted as in every other export of it.
    RecordTable timeSource;
    qsizetype timeFirst = 0;
};

// The names of the variables every file has beside the fields, and of its dimension
// (obs, which xarray would make a variable's index).
inline const QStringList RESERVED_NAMES{QStringLiteral("time"), QStringLiteral("lat"),        QStringLiteral("lon"),
                                        QStringLiteral("alt"),  QStringLiteral("trajectory"), QStringLiteral("obs")};

// Writes the file at path (as the system spells it). going(done) is asked with the
// records done every so often; false stops (false returned, *error "stopped").
bool write(const RecordTable &table, const Options &options, const QByteArray &path, QString *error,
           const std::function<bool(qsizetype)> &going = {});

} // namespace netcdf
