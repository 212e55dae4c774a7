#pragma once

#include "records/mappedfile.h"
#include "records/recordlayout.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QVector>

#include <cstring>
#include <memory>
#include <variant>
#include <vector>

// A decoded field value with its own type: integers stay integers, f32 stays f32.
using FieldValue = std::variant<quint32, qint32, quint16, float, double>;

// Records of one layout, back to back in one implicitly shared byte buffer.
// Cheap to copy and to pass across threads; immutable once built, so a copy
// handed to another thread never changes under it. Decoding reads the field's
// bytes at its offset (never a cast pointer into the buffer), little-endian.
//
// Records with computed fields (a channel set's calibrated and derived values) keep
// the fields as read where they are read (a file's mapping) and hold only the computed
// ones, back to back in a buffer of their own: the layout's offsets then name a
// field, not where its bytes lie. Readers of many values ask columnAt() for where a
// field's values lie, or contiguous() for whole records.
class RecordTable
{
public:
    RecordTable() = default;
    // Whole records from the start of bytes; a trailing part shorter than one
    // record is left out (without copying when there is none).
    RecordTable(const RecordLayout &layout, QByteArray bytes);
    // The whole records of a file, read in place: the table holds the file open and
    // mapped for as long as it or any copy of it lives.
    RecordTable(const RecordLayout &layout, std::shared_ptr<const MappedFile> file);
    // The first count records of a mapping (a stream's, longer than what is written).
    RecordTable(const RecordLayout &layout, std::shared_ptr<const MappedFile> file, qsizetype count);
    // Opens a data file (see MappedFile): on failure an empty table and *error set.
    static RecordTable open(const QByteArray &path, const RecordLayout &layout, QString *error, bool *notRegular = nullptr);
    // Records of layout whose fields are base's (as read, found by name) or computed's:
    // computed holds the fields of computedLayout for each of base's records, back to
    // back. base holds no computed fields itself.
    RecordTable(const RecordLayout &layout, const RecordTable &base, const RecordLayout &computedLayout, QByteArray computed);

    // All records of the tables, in order, in one allocation. Each table is released
    // as soon as it is copied; its memory goes back only where no other copy shares it,
    // and the heap is trimmed only after large joins (a trim on every small join costs
    // page faults on the next allocations).
    static RecordTable join(QList<RecordTable> &&tables);

    const RecordLayout &layout() const { return m_layout; }
    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // The records as read: in layout() only where nothing is computed. What tells two
    // tables apart (see sameMemory) is both buffers.
    const QByteArray &bytes() const { return m_bytes; }
    bool hasComputed() const { return bool(m_place); }
    // Records of the same layout held in the same memory: copies of one table, or of
    // records that grew (the counts may differ).
    bool sameMemory(const RecordTable &other) const
    {
        return m_bytes.constData() == other.m_bytes.constData() && m_computed.constData() == other.m_computed.constData()
            && m_layout == other.m_layout;
    }
    // Where the values of the field at offset lie: record i's at data + i * stride.
    struct Column
    {
        const char *data;
        qsizetype stride;
    };
    Column columnAt(int offset) const
    {
        if (!m_place)
            return {m_bytes.constData() + offset, m_stride};
        const int at = (*m_place)[size_t(offset)];
        return at >= 0 ? Column{m_bytes.constData() + at, m_stride} : Column{m_computed.constData() + ~at, m_computedStride};
    }
    // The records [first, first + count) back to back in layout(): where they lie, or
    // gathered into scratch.
    const char *contiguous(qsizetype first, qsizetype count, std::vector<char> &scratch) const;
    // The file the records are read from, or null for records in memory.
    const MappedFile *file() const { return m_file.get(); }
    // Gives back the memory of the records [first, first + count) of a mapped file, for
    // a reader that has passed them (see MappedFile::release); nothing for records in memory.
    void release(qsizetype first, qsizetype count) const;
    // Maps the records [first, first + count) of a mapped file in ahead of a pass over
    // them (see MappedFile::populate).
    void populate(qsizetype first, qsizetype count) const;
    // Asks for the records [first, first + count) of a mapped file to be read ahead.
    void willNeed(qsizetype first, qsizetype count) const;
    // Copies the records [first, first + count) to out, back to back in layout() (see
    // MappedFile::read).
    void read(qsizetype first, qsizetype count, char *out) const;
    // The records [first, first + count); a slice of a file keeps the file open.
    RecordTable mid(qsizetype first, qsizetype count) const;

    FieldValue value(qsizetype row, int field) const;
    FieldValue value(qsizetype row, const QString &fieldName) const { return value(row, m_layout.indexOf(fieldName)); }
    // Any field widened to double, for plotting and comparisons.
    double number(qsizetype row, int field) const;
    // The field across [first, first + count) records as doubles (count < 0: to the end).
    QVector<double> column(int field, qsizetype first = 0, qsizetype count = -1) const;
    QVector<double> column(const QString &fieldName) const { return column(m_layout.indexOf(fieldName)); }
    // Calls f(i, value) for the records [first, first + count) in order, i counting from
    // 0, with the field read by its own type and widened to double.
    template<typename F>
    void forEachNumber(int field, qsizetype first, qsizetype count, F &&f) const
    {
        const RecordField &rf = m_layout.fields().at(field);
        const Column c = columnAt(rf.offset);
        auto each = [&](auto tag) {
            using T = decltype(tag);
            const char *p = c.data + first * c.stride;
            for (qsizetype i = 0; i < count; ++i, p += c.stride) {
                T v;
                std::memcpy(&v, p, sizeof v);
                f(i, double(v));
            }
        };
        switch (rf.type) {
        case FieldType::U32: each(quint32()); break;
        case FieldType::I32: each(qint32()); break;
        case FieldType::U16: each(quint16()); break;
        case FieldType::F32: each(float()); break;
        case FieldType::F64: each(double()); break;
        }
    }
    // Table text of one cell: f32 with six decimals, integers in plain decimal.
    QString cellText(qsizetype row, int field) const;

    template<typename T>
    T raw(qsizetype row, int offset) const
    {
        const Column c = columnAt(offset);
        T v;
        std::memcpy(&v, c.data + row * c.stride, sizeof v);
        return v; // little-endian host, as the device
    }

private:
    // Where the records as read begin in the file's mapping; -1 for records in memory.
    qint64 mappedAt() const;

    RecordLayout m_layout;
    QByteArray m_bytes;
    int m_stride = 0; // of m_bytes' records
    qsizetype m_count = 0;
    std::shared_ptr<const MappedFile> m_file;
    // Computed fields: for each offset of the layout, where the field there lies, an
    // offset in a record as read (>= 0) or ~offset in a computed record; null: all as read.
    std::shared_ptr<const std::vector<int>> m_place;
    QByteArray m_computed;
    int m_computedStride = 0;
};

namespace gps {
// A record's time of day as the device codes it (hhmmss), read by the field's type (a
// calibrated time is a double); a value no code can be reads as 999999, no valid time.
inline quint32 timeCode(const RecordTable &table, qsizetype row, const RecordField &field)
{
    if (field.type != FieldType::F64)
        return table.raw<quint32>(row, field.offset);
    const double v = table.raw<double>(row, field.offset);
    return v >= 0 && v < 240000 ? quint32(v) : 999999;
}
} // namespace gps

// An uninitialised buffer for many records. Large ones ask the kernel for huge pages
// where it offers them: filling hundreds of megabytes then takes a few hundred page
// faults instead of tens of thousands.
QByteArray allocateRecordBuffer(qsizetype size);

// The records decoded from one read of the receiving port.
using RecordBatch = RecordTable;

Q_DECLARE_METATYPE(RecordTable)
