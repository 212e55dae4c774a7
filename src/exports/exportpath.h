#pragma once

#include "exports/recordconvert.h"
#include "exports/trackwriter.h"

#include <QHash>
#include <QString>

#include <functional>

// The one way records leave the tool, for the window and datatool alike: a range of
// records written to a file in the format its name's suffix chooses, complete or not
// at all (a failure, a stop or a crash leaves what was at the path).
namespace exportpath {

// Dat: the records as they are, a data file like any recording.
enum class Format { Csv, Dat, Npy, Hdf5, Mat, NetCdf, Gpx, Kml, GeoJson };

// The one table of formats: each with its suffixes (the first is the one offered), its
// file dialog filter, and whether it is a track (GPX, KML, GeoJSON) or the records.
struct FormatInfo
{
    Format format;
    QStringList suffixes;
    const char *filterSource; // as written; filter() is in the user's language
    bool track;
    QString filter() const;
};
const QList<FormatInfo> &formats();
const FormatInfo &formatInfo(Format format);
// The format of a file name's suffix, or null.
const FormatInfo *formatOf(const QString &path);
// The dialog filters of the formats of a kind ("GPX (*.gpx);;KML (*.kml);;…").
QString filters(bool track);

bool isTrack(Format format);

struct Options
{
    qsizetype first = 0, last = -1; // inclusive
    bool compress = false;          // HDF5
    QDate date;                     // tracks and netCDF: the day of the recording's first time of day,
    QDateTime modified;             // or when none is given, the source's last write (see track::firstDay)
    QDateTime started;              // but first the UTC start its capture kept beside it (track::firstDayFromStart)
    double simplify = 0;            // tracks: metres
    QString source;                 // the records' file, as exports name it
    QString layout;                 // netCDF: the layout the records were read with
    QHash<QString, QString> units;  // netCDF: a field's unit, where it has one
    RecordTable timeSource;         // netCDF: see netcdf::Options
    qsizetype timeFirst = 0;
};

// going(done) is asked with the records done; false stops the writing. *note says
// what a reader should know (the track's points, the MATLAB version).
bool write(const RecordTable &table, Format format, const Options &options, const QByteArray &path, QString *error,
           QString *note = nullptr, const std::function<bool(qsizetype)> &going = {});
// The same for the track formats alone (GPX, KML, GeoJSON).
bool writeTrack(const RecordTable &table, Format format, const Options &options, const QByteArray &path, QString *error,
                QString *note = nullptr, const std::function<bool(qsizetype)> &going = {});

// One rule for every range, format and caller: the dates come from the whole recording.
QDate recordingDay(const RecordTable &table, const Options &options, const std::function<bool(qsizetype)> &going);
// What dates the records of recording (a path; empty for records in memory only): the
// start its capture kept beside it, and when it was last written (endedAt where the
// reception that wrote it has ended, else the file's time, else now).
void dateBy(const QString &recording, const QDateTime &endedAt, Options &options);
// A stop (going(done) false), or a source another program cut meanwhile (it read as
// zeros): asked before a file takes its name; *error says which.
bool stoppedOrCut(const RecordTable &table, qsizetype done, const std::function<bool(qsizetype)> &going, QString *error);

} // namespace exportpath
