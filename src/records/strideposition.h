#pragma once

#include "records/recordtable.h"

#include <cstring>
#include <memory>
#include <vector>

// The position fields (longitude, latitude, as stored) of every STRIDE-th record of a
// growing stream, kept in memory as records arrive, so that what a track raster paints
// first needs no read of the records. Full chunks are shared, never changed again; a
// snapshot copies only the last, partial one, so a snapshot can be read on another
// thread while this one grows.
class StridePositions
{
public:
    static constexpr qsizetype STRIDE = 16;

    // Positions held: those of records 0, STRIDE, ..., (size() - 1) * STRIDE.
    qsizetype size() const { return m_size; }
    void at(qsizetype k, float &lon, float &lat) const
    {
        const std::vector<float> &chunk = size_t(k / CHUNK) < m_chunks.size() ? *m_chunks[size_t(k / CHUNK)] : *m_tail;
        const size_t j = size_t(k % CHUNK) * 2;
        lon = chunk[j];
        lat = chunk[j + 1];
    }

    // Takes in the records up to `records` (the stream's record count), reading record r
    // from newest where it holds it (newest's first record is the stream's record
    // newestFirst), else from all (the stream from its start).
    void extend(qsizetype records, const RecordTable &all, const RecordTable &newest, qsizetype newestFirst,
                int lonOffset, int latOffset)
    {
        for (qsizetype r = m_size * STRIDE; r < records; r += STRIDE) {
            const bool inNewest = r >= newestFirst && r < newestFirst + newest.size();
            if (!inNewest && r >= all.size())
                break;
            const RecordTable &from = inNewest ? newest : all;
            const qsizetype row = inNewest ? r - newestFirst : r;
            if (!m_tail)
                m_tail = std::make_shared<std::vector<float>>();
            m_tail->push_back(from.raw<float>(row, lonOffset));
            m_tail->push_back(from.raw<float>(row, latOffset));
            ++m_size;
            if (m_tail->size() == size_t(2 * CHUNK)) {
                m_chunks.push_back(std::move(m_tail));
                m_tail.reset();
            }
        }
    }

    // A copy to read elsewhere while this one grows.
    std::shared_ptr<const StridePositions> snapshot() const
    {
        auto copy = std::make_shared<StridePositions>();
        copy->m_chunks = m_chunks;
        copy->m_tail = m_tail ? std::make_shared<std::vector<float>>(*m_tail) : std::make_shared<std::vector<float>>();
        copy->m_size = m_size;
        return copy;
    }

private:
    static constexpr qsizetype CHUNK = 65536; // positions a chunk
    std::vector<std::shared_ptr<const std::vector<float>>> m_chunks;
    std::shared_ptr<std::vector<float>> m_tail; // this one's only: snapshots copy it
    qsizetype m_size = 0;
};
