#pragma once

#include "records/recordtable.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>

class QIODevice;

// The GPS track of records as GPX 1.1, KML or GeoJSON (RFC 7946), streamed: one point
// for each record with a position (latitude and longitude both non-zero); a run of
// records without one ends a segment. Memory stays the same however long the track.
namespace track {

enum class Format { Gpx, Kml, GeoJson };

struct Options
{
    qsizetype first = 0, last = -1; // inclusive
    // The day of the recording's first time of day (of the whole table, not of the
    // range written, so that a record has the same date in every export); the date
    // moves on where the time of day goes back past midnight. See firstDay().
    QDate date;
    // Douglas-Peucker tolerance in metres; 0: every position.
    double simplify = 0;
    QString name; // of the track, e.g. the source file's name
};

struct Summary
{
    qint64 positions = 0; // records with a position
    qint64 points = 0;    // written
    qint64 segments = 0;
};

// The day of the first time of day of a recording last written at modified: the one
// that puts its last record on the latest day not after modified (with 10 minutes of
// grace for a computer clock behind the GPS). Reads a sample of the times.
// Invalid when going said stop.
QDate firstDay(const RecordTable &table, const QDateTime &modified, const std::function<bool(qsizetype)> &going = {});

// The day of the first time of day of a recording whose capture started at started: the
// one that puts its first record with a time nearest that moment (a copy of the file
// keeps it, where its modification time does not).
QDate firstDayFromStart(const RecordTable &table, const QDateTime &started);

// The error of a track without any position.
QString noPositionText();

// Records with a position among [first, last] of table; stops at the first.
bool hasPosition(const RecordTable &table, qsizetype first, qsizetype last);

// Writes the track. going(done) is asked with the records done every so often; false
// stops the writing (false returned, *error "stopped"). A track without any position
// writes nothing and fails with *error saying so.
bool write(const RecordTable &table, Format format, const Options &options, QIODevice &out, QString *error,
           Summary *summary = nullptr, const std::function<bool(qsizetype)> &going = {});

// Marks on a recording (events, bookmarks): a run of its records with a name and a text.
struct Mark
{
    qsizetype first = 0, last = 0; // inclusive
    QString name, text;
};
// The marks as GPX waypoints, KML placemarks or GeoJSON points, each at the first of its
// records with a position (among its first 100000); those without one are left out and
// counted in *unplaced.
QByteArray marks(const RecordTable &table, Format format, const QList<Mark> &marks, const QString &name,
                 qsizetype *unplaced = nullptr);

// Points of a polyline kept by Douglas-Peucker so that every point is within tolerance
// (metres, on the plane xy is in) of the kept line; the ends are always kept.
// keep[i] is set for the kept points.
void simplify(const std::vector<double> &x, const std::vector<double> &y, double tolerance, std::vector<bool> &keep);

} // namespace track
