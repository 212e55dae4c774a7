/*
 * Computes count, extremes, mean and rms of several fields in one walk over a range of records.
 * rangeStats gathers running sums per field, slice by slice, and fieldStats turns them into
 * results after the last slice, so a cancelled run leaves out empty.
 */
#include "records/rangestats.h"

#include <cmath>
#include <limits>

bool rangeStats(const RecordTable &table, const QList<int> &fields, qsizetype first, qsizetype last,
                QList<FieldStats> &out, const std::atomic<bool> *cancel, const QList<bool> &withPosition)
{
    const int lonField = fieldRoles(table.layout()).longitude, latField = fieldRoles(table.layout()).latitude;
    // Offset 0 for a missing coordinate is never read, because positioned is then false.
    const int lonOffset = lonField < 0 ? 0 : table.layout().fields().at(lonField).offset;
    const int latOffset = latField < 0 ? 0 : table.layout().fields().at(latField).offset;
    out.clear();
    first = std::max<qsizetype>(first, 0);
    // last is inclusive: an empty table makes it -1, the loop does not run and each field reports
    // a count of 0.
    last = std::min(last, table.size() - 1);
    struct Sums
    {
        qsizetype count = 0, leftOut = 0;
        double min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
        long double sum = 0, squares = 0;
    };
    QList<Sums> sums(fields.size());
    // Slices, so that a cancel is seen within a few milliseconds.
    constexpr qsizetype slice = 1 << 18;
    for (qsizetype from = first; from <= last; from += slice) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const qsizetype count = std::min(slice, last - from + 1);
        for (int f = 0; f < fields.size(); ++f) {
            Sums &s = sums[f];
            // value gives false past the list's end, so a short or empty withPosition means no
            // filter.
            const bool positioned = withPosition.value(f) && lonField >= 0 && latField >= 0;
            table.forEachNumber(fields[f], from, count, [&](qsizetype i, double v) {
                if (positioned && !gps::hasPosition(table.raw<float>(from + i, lonOffset), table.raw<float>(from + i, latOffset))) {
                    ++s.leftOut;
                    return;
                }
                if (!std::isfinite(v))
                    return;
                ++s.count;
                s.min = std::min(s.min, v);
                s.max = std::max(s.max, v);
                s.sum += v;
                // The cast comes first so that the square itself is formed in long double.
                s.squares += (long double)v * v;
            });
        }
    }
    for (const Sums &s : std::as_const(sums))
        out.append(fieldStats(s.count, s.leftOut, s.min, s.max, s.sum, s.squares));
    return true;
}

FieldStats fieldStats(qsizetype count, qsizetype leftOut, double min, double max, long double sum, long double squares)
{
    FieldStats r;
    r.count = count;
    r.leftOut = leftOut;
    // With no values the extremes are still infinite and the divisions would be by zero, so the
    // defaults of 0 stay.
    if (count > 0) {
        r.min = min;
        r.max = max;
        r.mean = double(sum / count);
        r.rms = double(std::sqrt(squares / count));
    }
    return r;
}
