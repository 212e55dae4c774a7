#pragma once

#include "records/rangestats.h"
#include "records/recordtable.h"

#include <QString>
#include <QStringList>

// The texts the window shows about records: times of day, the record under the mouse
// and the A/B readout. Pure functions of the records, so they are the same wherever
// they are shown and can be checked without a window.
namespace readouts {

// gps_time (hhmmss) of a record as hh:mm:ss; empty when the field is missing or holds
// no time of day. *seconds gets the seconds since midnight.
QString timeOfDay(const RecordTable &table, qsizetype row, int field, int *seconds = nullptr);

// The seconds since midnight of the first record with a time of day (looked for among
// the first 65536 records, so that a file without times opens at once), or -1: the day
// the records begin on, for "+1天".
int firstTimeOfDay(const RecordTable &table, int field);
// A record's time as the panels and readouts show it: hh:mm:ss, " (+1天)" once past
// midnight since first, "无时间" for a record without a time; empty without the field.
QString recordTime(const RecordTable &table, qsizetype row, int field, int first);
// The same as files keep it: in the words it is written in, whatever the user's language.
QString recordTimeAsWritten(const RecordTable &table, qsizetype row, int field, int first);

// The fields a readout lists: indexes into the layout and their names.
struct Fields
{
    QList<int> fields;
    QStringList labels;
};

// Each gives a record's time as recordTime does, with firstTime from firstTimeOfDay.
// The record under the mouse on the waveform (fields: the plotted channels) or on the
// altitude panel (fields: the altitude, labelled in metres).
QString hoverRecord(const RecordTable &table, qsizetype row, const Fields &shown, bool altitude, int firstTime);
// The record nearest the mouse on the trajectory.
QString hoverTrack(const RecordTable &table, qsizetype row, int firstTime);

// The A/B readout: both cursors' records and times, Δ, and for each field the
// statistics between them (null: still being computed), with the records a field left
// out for want of a position.
QString cursorRange(const RecordTable &table, qsizetype a, qsizetype b, const QStringList &labels,
                    const QList<FieldStats> *stats, int firstTime);

} // namespace readouts
