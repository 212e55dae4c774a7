/*
 * Slides a window of records, m_first to m_end, along one double-sized buffer. append() writes
 * behind m_end and pulls m_first after it, while view() and copy() wrap that window as a table. A
 * view holds no reference to the buffer, so a later append() overwrites the bytes under it.
 */
#include "records/recordring.h"

#include <cstring>

RecordRing::RecordRing(const RecordLayout &layout, qsizetype capacity)
    : m_layout(layout), m_capacity(capacity), m_buffer(2 * capacity * layout.size(), Qt::Uninitialized)
{
}

void RecordRing::append(const RecordTable &batch)
{
    const qsizetype recordSize = m_layout.size();
    qsizetype n = batch.size();
    const char *from = batch.bytes().constData();
    if (n >= m_capacity) {
        // Only the newest capacity records of the batch can be kept.
        from += (n - m_capacity) * recordSize;
        n = m_capacity;
        m_first = m_end = 0;
    }
    char *buffer = m_buffer.data();
    // With capacity 4, m_end 7 and a batch of 2, 9 exceeds 8: records 5 and 6 move to the front
    // and the batch fills places 2 and 3.
    if (m_end + n > 2 * m_capacity) {
        // Keep the newest capacity - n records, moved to the front.
        const qsizetype keep = std::min(size(), m_capacity - n);
        std::memmove(buffer, buffer + (m_end - keep) * recordSize, size_t(keep * recordSize));
        m_first = 0;
        m_end = keep;
    }
    std::memcpy(buffer + m_end * recordSize, from, size_t(n * recordSize));
    m_end += n;
    m_first = std::max(m_first, m_end - m_capacity);
}

RecordTable RecordRing::view() const
{
    const qsizetype recordSize = m_layout.size();
    return RecordTable(m_layout, QByteArray::fromRawData(m_buffer.constData() + m_first * recordSize, size() * recordSize));
}

RecordTable RecordRing::copy() const
{
    const qsizetype recordSize = m_layout.size();
    return RecordTable(m_layout, QByteArray(m_buffer.constData() + m_first * recordSize, size() * recordSize));
}
