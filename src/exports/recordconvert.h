#pragma once

#include "records/recordtable.h"

#include <QString>

#include <functional>

// Records for the analyst's own tools, with the layout's field names and types:
//   .npy  a structured array (numpy.load; memory-mappable: the records as they are)
//   .h5   a chunked compound dataset "records" with attributes layout, source, record_count
//   .mat  one column vector a field: MATLAB 5 while every variable fits in it, else 7.3
// Each file is complete or not there: a failure or a stop leaves what was at the path.
namespace convert {

enum class Format { Npy, Hdf5, Mat };

struct Options
{
    qsizetype first = 0, last = -1; // inclusive
    bool compress = false;          // gzip, for HDF5
    QString source;                 // the records' file, named in the HDF5 attributes
};

// A MATLAB 5 variable holds less than 2 GiB.
constexpr qint64 MAT5_LIMIT = (qint64(1) << 31) - 1024;

// Writes the file at path (as the system spells it). going(done) is asked with the
// records done every so often; false stops (false returned, *error "stopped").
// *note gets what the reader should know (the MATLAB version chosen).
bool write(const RecordTable &table, Format format, const Options &options, const QByteArray &path, QString *error,
           QString *note = nullptr, const std::function<bool(qsizetype)> &going = {});

} // namespace convert
