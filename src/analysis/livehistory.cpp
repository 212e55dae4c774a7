#include "livehistory.h"

LiveHistory::LiveHistory(const RecordLayout &layout, const QList<int> &fields, int lonField, int latField)
    : m_records(layout, QByteArray())
{
    for (int field : fields)
        m_fields.append(MinMaxPyramid::growing(layout, {field}));
    m_hasTrack = lonField >= 0 && latField >= 0;
    if (m_hasTrack) {
        m_lonAll = MinMaxPyramid::growing(layout, {lonField});
        m_latAll = MinMaxPyramid::growing(layout, {latField});
        m_lonValid = MinMaxPyramid::growing(layout, {lonField, lonField, latField});
        m_latValid = MinMaxPyramid::growing(layout, {latField, lonField, latField});
    }
}

void LiveHistory::update(const RecordTable &records)
{
    if (records.size() <= m_records.size())
        return;
    m_records = records;
    for (MinMaxPyramid &p : m_fields)
        p.extend(records);
    if (m_hasTrack) {
        for (MinMaxPyramid *p : {&m_lonAll, &m_latAll, &m_lonValid, &m_latValid})
            p->extend(records);
    }
}

bool LiveHistory::trackOnlyValid() const
{
    double lo, hi;
    return m_lonValid.bounds(lo, hi);
}
