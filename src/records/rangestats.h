#pragma once

#include "records/recordtable.h"

#include <QList>

#include <atomic>

// Statistics of one field over a range of records; non-finite values are left out.
struct FieldStats
{
    qsizetype count = 0;   // finite values
    qsizetype leftOut = 0; // records without a position, for a field that counts only those with one
                           // (ChannelSet::stats: every record not counted)
    qsizetype noPosition = 0; // ChannelSet::stats: records without a position, for the coordinates and altitude
    double min = 0, max = 0, mean = 0, rms = 0;
    double peakToPeak() const { return max - min; }
};

// The statistics of count finite values from their extremes and sums.
FieldStats fieldStats(qsizetype count, qsizetype leftOut, double min, double max, long double sum, long double squares);

// The fields' statistics over the records [first, last] (inclusive, clamped to the
// table), in one pass over the records. Sums are kept in long double. Returns false,
// with nothing in out, when *cancel becomes true meanwhile.
// A field whose withPosition flag is set counts only the records with a position (the
// GPS fields of the layout), and says how many it left out.
bool rangeStats(const RecordTable &table, const QList<int> &fields, qsizetype first, qsizetype last,
                QList<FieldStats> &out, const std::atomic<bool> *cancel = nullptr, const QList<bool> &withPosition = {});
