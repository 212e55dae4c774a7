#include "analysis/livehistory.h"

#include <atomic>

LiveHistory::LiveHistory(const RecordLayout &layout, const QList<int> &fields, int lonField, int latField)
    : m_records(layout, QByteArray())
{
    static std::atomic<quint64> streams{0};
    m_stream = ++streams;
    for (int field : fields)
        m_fields.append(MinMaxPyramid::growing(layout, {field}));
    m_hasTrack = lonField >= 0 && latField >= 0;
    if (m_hasTrack) {
        m_lonAll = MinMaxPyramid::growing(layout, {lonField});
        m_latAll = MinMaxPyramid::growing(layout, {latField});
        m_lonValid = MinMaxPyramid::growing(layout, {lonField, lonField, latField});
        m_latValid = MinMaxPyramid::growing(layout, {latField, lonField, latField});
        m_lonOffset = layout.fields().at(lonField).offset;
        m_latOffset = layout.fields().at(latField).offset;
    }
}

void LiveHistory::update(const RecordTable &records, const RecordTable &newest, qsizetype newestFirst)
{
    if (records.size() <= m_records.size())
        return;
    m_records = records;
    qsizetype read = records.size();
    for (MinMaxPyramid &p : m_fields)
        read = std::min(read, p.extend(records, &newest, newestFirst));
    if (m_hasTrack) {
        for (MinMaxPyramid *p : {&m_lonAll, &m_latAll, &m_lonValid, &m_latValid})
            read = std::min(read, p->extend(records, &newest, newestFirst));
        m_positions.extend(records.size(), records, newest, newestFirst, m_lonOffset, m_latOffset);
    }
    // Read once, for every pyramid: the pages go back (the records stay in the file or
    // the memory file), so memory does not grow with the reception. A megabyte at a
    // time: each give-back costs a system call and a flush of every core's page cache.
    const qsizetype whole = records.size() / MinMaxPyramid::BASE_BLOCK * MinMaxPyramid::BASE_BLOCK;
    const qsizetype step = (qsizetype(1) << 20) / records.layout().size();
    m_released = std::min(m_released, read);
    if (whole - m_released >= step) {
        records.release(m_released, whole - m_released);
        m_released = whole;
    }
}

bool LiveHistory::trackOnlyValid() const
{
    double lo, hi;
    return m_lonValid.bounds(lo, hi);
}
