#pragma once

#include "exports/trackwriter.h"

// Events and bookmarks written out: a CSV of their records and times, or points where
// they begin (GPX waypoints, KML placemarks, GeoJSON points; see track::marks).
namespace eventexport {

// first,last,records,time_first,time_last (times of day where the records have one),
// then ,note with withNotes (the mark's text).
QByteArray csv(const RecordTable &table, const QList<track::Mark> &marks, bool withNotes);
// The file's suffix chooses: .csv, .gpx, .kml or .geojson. Saved whole or not at all
// (safesave); *unplaced: marks left out of a map format for want of a position.
bool write(const QString &path, const RecordTable &table, const QList<track::Mark> &marks, const QString &name,
           QString *error, qsizetype *unplaced = nullptr);
// The file dialog's filters for write().
QString filters();

} // namespace eventexport
