#pragma once

#include "records/recordtable.h"

// The newest records of a stream, at most capacity of them, in arrival order. Memory
// is fixed at twice the capacity; appending copies the new records once and, every
// capacity records, moves the newest back to the front, so the newest records are
// always contiguous and appending never allocates.
class RecordRing
{
public:
    RecordRing(const RecordLayout &layout, qsizetype capacity);

    void append(const RecordTable &batch);
    void clear() { m_first = m_end = 0; }

    qsizetype size() const { return m_end - m_first; }
    qsizetype capacity() const { return m_capacity; }
    const RecordLayout &layout() const { return m_layout; }
    // The records held, without copying: valid until the next append or clear.
    RecordTable view() const;
    // The records held, copied: a table of its own.
    RecordTable copy() const;

private:
    RecordLayout m_layout;
    qsizetype m_capacity;
    QByteArray m_buffer; // 2 * capacity records
    qsizetype m_first = 0, m_end = 0; // in records
};
