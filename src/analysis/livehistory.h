#pragma once

#include "records/minmaxpyramid.h"
#include "records/recordtable.h"
#include "records/strideposition.h"

// Everything a reception has received so far, as the panels need it to show any part
// of it while it grows: the records (a view of the capture, read in place) and min/max
// pyramids of the plotted fields, the altitude and the track, extended as records
// arrive and never built again. Lives on the window's thread.
class LiveHistory
{
public:
    // fields: the plotted fields and, where there is one, the altitude last;
    // lonField/latField -1: no track.
    LiveHistory(const RecordLayout &layout, const QList<int> &fields, int lonField, int latField);

    // A newer view of the same growing records: the pyramids take in the new ones,
    // reading them from newest (the same records from newestFirst on, in memory) where
    // it holds them.
    void update(const RecordTable &records, const RecordTable &newest = RecordTable(), qsizetype newestFirst = 0);

    const RecordTable &records() const { return m_records; }
    // Different for every history made: tells one reception's records from another's.
    quint64 stream() const { return m_stream; }
    qsizetype size() const { return m_records.size(); }
    const QList<MinMaxPyramid> &fields() const { return m_fields; }
    bool hasTrack() const { return m_hasTrack; }
    // The track's pyramids: over the records with a position once there is one,
    // over all records before.
    bool trackOnlyValid() const;
    const MinMaxPyramid &lon() const { return trackOnlyValid() ? m_lonValid : m_lonAll; }
    const MinMaxPyramid &lat() const { return trackOnlyValid() ? m_latValid : m_latAll; }
    // The track's positions of every StridePositions::STRIDE-th record, as they are now.
    std::shared_ptr<const StridePositions> positions() const { return m_positions.snapshot(); }

private:
    RecordTable m_records;
    QList<MinMaxPyramid> m_fields;
    bool m_hasTrack = false;
    qsizetype m_released = 0; // records before this have been given back
    quint64 m_stream;
    MinMaxPyramid m_lonAll, m_latAll, m_lonValid, m_latValid;
    StridePositions m_positions;
    int m_lonOffset = -1, m_latOffset = -1;
};
