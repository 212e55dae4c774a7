#pragma once

#include "rangestats.h"
#include "recordtable.h"

#include <QString>
#include <QStringList>

// The texts the window shows about records: times of day, the record under the mouse
// and the A/B readout. Pure functions of the records, so they are the same wherever
// they are shown and can be checked without a window.
namespace readouts {

// gps_time (hhmmss) of a record as hh:mm:ss; empty when the field is missing or holds
// no time of day. *seconds gets the seconds since midnight.
QString timeOfDay(const RecordTable &table, qsizetype row, int field, int *seconds = nullptr);

// The fields a readout lists: indexes into the layout and their names.
struct Fields
{
    QList<int> fields;
    QStringList labels;
};

// The record under the mouse on the waveform (fields: the plotted channels) or on the
// altitude panel (fields: the altitude, labelled in metres).
QString hoverRecord(const RecordTable &table, qsizetype row, const Fields &shown, bool altitude);
// The record nearest the mouse on the trajectory.
QString hoverTrack(const RecordTable &table, qsizetype row);

// The A/B readout: both cursors' records and times, Δ, and for each field the
// statistics between them (null: still being computed).
QString cursorRange(const RecordTable &table, qsizetype a, qsizetype b, const QStringList &labels,
                    const QList<FieldStats> *stats);

} // namespace readouts
