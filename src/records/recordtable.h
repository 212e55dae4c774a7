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

// A decoded field value with its own type: integers stay integers, f32 stays f32.
using FieldValue = std::variant<quint32, qint32, quint16, float, double>;

// Records of one layout, back to back in one implicitly shared byte buffer.
// Cheap to copy and to pass across threads; immutable once built, so a copy
// handed to another thread never changes under it. Decoding reads the field's
// bytes at its offset (never a cast pointer into the buffer), little-endian.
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

    // All records of the tables, in order, in one allocation. Each table is released
    // as soon as it is copied; its memory goes back only where no other copy shares it,
    // and the heap is trimmed only after large joins (a trim on every small join costs
    // page faults on the next allocations).
    static RecordTable join(QList<RecordTable> &&tables);

    const RecordLayout &layout() const { return m_layout; }
    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    const QByteArray &bytes() const { return m_bytes; }
    // The file the records are read from, or null for records in memory.
    const MappedFile *file() const { return m_file.get(); }
    // Gives back the memory of the records [first, first + count) of a mapped file, for
    // a reader that has passed them (see MappedFile::release); nothing for records in memory.
    void release(qsizetype first, qsizetype count) const;
    // Maps the records [first, first + count) of a mapped file in ahead of a pass over
    // them (see MappedFile::populate).
    void populate(qsizetype first, qsizetype count) const;
    // Copies the records [first, first + count) to out (see MappedFile::read).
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
        auto each = [&](auto tag) {
            using T = decltype(tag);
            for (qsizetype i = 0; i < count; ++i)
                f(i, double(raw<T>(first + i, rf.offset)));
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
        T v;
        std::memcpy(&v, m_bytes.constData() + row * m_layout.size() + offset, sizeof v);
        return v; // little-endian host, as the device
    }

private:
    RecordLayout m_layout;
    QByteArray m_bytes;
    qsizetype m_count = 0;
    std::shared_ptr<const MappedFile> m_file;
};

// An uninitialised buffer for many records. Large ones ask the kernel for huge pages
// where it offers them: filling hundreds of megabytes then takes a few hundred page
// faults instead of tens of thousands.
QByteArray allocateRecordBuffer(qsizetype size);

// The records decoded from one read of the receiving port.
using RecordBatch = RecordTable;

Q_DECLARE_METATYPE(RecordTable)
