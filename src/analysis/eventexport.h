#pragma once

#include "exports/trackwriter.h"

// Events and bookmarks written out: a CSV of their records and times, or points where
// they begin (GPX waypoints, KML placemarks, GeoJSON points; see track::marks).
namespace eventexport {

// first,last,records,time_first,time_last (UTC as YYYY-MM-DDThh:mm:ssZ, the day of the
// recording's first time being day, where the records have a time), then ,note with
// withNotes (the mark's text). The same in every language.
QByteArray csv(const RecordTable &table, const QList<track::Mark> &marks, bool withNotes, const QDate &day);
// The file's suffix chooses: .csv, .gpx, .kml or .geojson. Saved whole or not at all
// (safesave); *unplaced: marks left out of a map format for want of a position.
bool write(const QString &path, const RecordTable &table, const QList<track::Mark> &marks, const QString &name,
           const QDate &day, QString *error, qsizetype *unplaced = nullptr);
// The file dialog's filters for write().
QString filters();

} // namespace eventexport
