/*
 * Turns a block of bytes, in memory or in a mapped file, into a table of records, and reads single
 * values, columns or whole records out of it. The constructors set the byte buffer, the stride and
 * the count, on which the readers rely. A table with computed fields also has a place map that
 * sends each field offset either to the records as read or to a second buffer. mappedAt() decides
 * whether a request goes to the mapped file or to plain memory.
 */
#include "records/recordtable.h"

#include <QtEndian>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "records are decoded in place on a little-endian host");

RecordTable::RecordTable(const RecordLayout &layout, QByteArray bytes)
    : m_layout(layout)
{
    // Returning here leaves an empty table and keeps a layout of size 0 from reaching the division
    // below.
    if (!layout.isValid())
        return;
    m_stride = layout.size();
    m_count = bytes.size() / layout.size();
    const qsizetype whole = m_count * layout.size();
    if (whole != bytes.size())
        bytes.truncate(whole);
    m_bytes = std::move(bytes);
}

RecordTable::RecordTable(const RecordLayout &layout, std::shared_ptr<const MappedFile> file)
    : m_layout(layout)
{
    if (!layout.isValid() || !file)
        return;
    m_stride = layout.size();
    // Division drops a partial last record: 100 bytes of 32-byte records give 3.
    m_count = file->size() / layout.size();
    // Raw data: the bytes stay where the file is mapped; nothing here ever writes them.
    m_bytes = QByteArray::fromRawData(file->data(), m_count * layout.size());
    // Moved last, since the lines above still read through file. Without this reference the
    // mapping could end while m_bytes points into it.
    m_file = std::move(file);
}

RecordTable::RecordTable(const RecordLayout &layout, std::shared_ptr<const MappedFile> file, qsizetype count)
    : m_layout(layout)
{
    if (!layout.isValid() || !file)
        return;
    m_stride = layout.size();
    // The caller's count is cut to what the mapping can hold, so later reads stay inside it.
    m_count = std::clamp<qsizetype>(count, 0, file->size() / layout.size());
    m_bytes = QByteArray::fromRawData(file->data(), m_count * layout.size());
    m_file = std::move(file);
}

RecordTable RecordTable::open(const QByteArray &path, const RecordLayout &layout, QString *error, bool *notRegular)
{
    std::shared_ptr<const MappedFile> file = MappedFile::open(path, error, notRegular);
    if (!file)
        return {};
    return RecordTable(layout, std::move(file));
}

RecordTable::RecordTable(const RecordLayout &layout, const RecordTable &base, const RecordLayout &computedLayout, QByteArray computed)
    : m_layout(layout)
{
    Q_ASSERT(!base.hasComputed());
    if (!layout.isValid() || !base.layout().isValid())
        return;
    // One entry for each byte offset of the layout, of which those at the start of a field are
    // filled in. A computed offset is stored inverted, so that 0 becomes -1 and 8 becomes -9,
    // distinct from an offset in the records as read. A name found in both layouts takes the
    // computed value. Each field has to be in one of the two.
    auto place = std::make_shared<std::vector<int>>(size_t(layout.size()), 0);
    for (const RecordField &f : layout.fields()) {
        if (const int c = computedLayout.indexOf(f.name); c >= 0)
            (*place)[size_t(f.offset)] = ~computedLayout.fields()[c].offset;
        else if (const int b = base.layout().indexOf(f.name); b >= 0)
            (*place)[size_t(f.offset)] = base.layout().fields()[b].offset;
    }
    m_place = std::move(place);
    m_bytes = base.m_bytes;
    m_stride = base.m_stride;
    m_file = base.m_file;
    // At least 1, so that the division below is defined for a computedLayout without fields. The
    // count is then the smaller of the two, so that both buffers hold each record.
    m_computedStride = std::max(computedLayout.size(), 1);
    m_count = std::min(base.m_count, computed.size() / m_computedStride);
    m_computed = std::move(computed);
}

QByteArray allocateRecordBuffer(qsizetype size)
{
    QByteArray buffer(size, Qt::Uninitialized);
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr quintptr huge = 2u << 20;
    // From 8 MiB on, the whole 2 MiB blocks inside the buffer are advised: the start is rounded up
    // and the end down. A buffer from 1 MiB to 9 MiB gives the range 2 MiB to 8 MiB, leaving the
    // edges on normal pages.
    if (size >= qsizetype(4 * huge)) {
        const quintptr begin = (quintptr(buffer.data()) + huge - 1) & ~(huge - 1);
        const quintptr end = (quintptr(buffer.data()) + quintptr(size)) & ~(huge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // a hint; failure is harmless
    }
#endif
    return buffer;
}

RecordTable RecordTable::join(QList<RecordTable> &&tables)
{
    if (tables.isEmpty())
        return {};
    // A single table is passed on without copying, so it keeps its mapping if it has one.
    if (tables.size() == 1) {
        RecordTable only = std::move(tables.front());
        tables.clear();
        return only;
    }
    qsizetype total = 0;
    for (const RecordTable &t : tables) {
        Q_ASSERT(!t.hasComputed()); // a reception's, as read
        total += t.m_bytes.size();
    }
    QByteArray joined = allocateRecordBuffer(total);
    char *out = joined.data();
    // A copy, not a reference: the loop resets the first table before the layout is used at the
    // end. The bytes are joined unconverted, so the tables must share this layout.
    const RecordLayout layout = tables.front().m_layout;
    // Hand freed batch memory back every so often: small batches come from the heap,
    // and without a trim their pages would stay resident next to the joined copy.
    constexpr qsizetype trimEvery = 16 << 20;
    qsizetype sinceTrim = 0;
    for (RecordTable &t : tables) {
        const qsizetype n = t.m_bytes.size();
        std::memcpy(out, t.m_bytes.constData(), size_t(n));
        out += n;
        sinceTrim += n;
        t = RecordTable();
        if (sinceTrim >= trimEvery) {
            sinceTrim = 0;
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        }
    }
    tables.clear();
#if defined(__GLIBC__)
    if (total >= trimEvery)
        malloc_trim(0);
#endif
    return RecordTable(layout, std::move(joined));
}

// Needed because QByteArray::mid copies a partial range: a slice can hold m_file while its bytes
// lie on the heap. Comparing the addresses tells the two apart, and callers treat -1 as plain
// memory.
qint64 RecordTable::mappedAt() const
{
    if (!m_file || m_bytes.isEmpty())
        return -1;
    const qint64 start = qint64(m_bytes.constData() - m_file->data());
    return start < 0 || start > m_file->size() ? -1 : start; // else a copy, not a view of the mapping
}

void RecordTable::release(qsizetype first, qsizetype count) const
{
    // Records are turned into bytes with m_stride, the size in the file, which differs from the
    // layout's size once fields are computed. With start 0 and a stride of 32, record 10 begins at
    // byte 320.
    if (const qint64 start = mappedAt(); start >= 0)
        m_file->release(start + qint64(first) * m_stride, qint64(count) * m_stride);
}

void RecordTable::populate(qsizetype first, qsizetype count) const
{
    if (const qint64 start = mappedAt(); start >= 0)
        m_file->populate(start + qint64(first) * m_stride, qint64(count) * m_stride);
}

void RecordTable::willNeed(qsizetype first, qsizetype count) const
{
    if (const qint64 start = mappedAt(); start >= 0)
        m_file->willNeed(start + qint64(first) * m_stride, qint64(count) * m_stride);
}

const char *RecordTable::contiguous(qsizetype first, qsizetype count, std::vector<char> &scratch) const
{
    // Here scratch stays untouched and the range is not clamped, so the caller must keep it inside
    // the table. Otherwise the result points into scratch and lasts until that is changed.
    if (!m_place)
        return m_bytes.constData() + first * m_stride;
    scratch.resize(size_t(std::max<qsizetype>(count, 0) * m_layout.size()));
    read(first, count, scratch.data());
    return scratch.data();
}

void RecordTable::read(qsizetype first, qsizetype count, char *out) const
{
    // The range is cut to the table, so fewer records than asked for may be written, and out must
    // have room for them in the layout's size.
    first = std::clamp<qsizetype>(first, 0, m_count);
    count = std::clamp<qsizetype>(count, 0, m_count - first);
    const qint64 start = mappedAt();
    if (!m_place) {
        if (start < 0)
            std::memcpy(out, m_bytes.constData() + first * m_stride, size_t(count * m_stride));
        else
            m_file->read(start + qint64(first) * m_stride, qint64(count) * m_stride, out);
        return;
    }
    // The records as read the way the file reads them (a growing capture's pages are not
    // mapped in), then field by field into the records' places.
    std::vector<char> asRead;
    const char *base = m_bytes.constData() + first * m_stride;
    if (start >= 0) {
        asRead.resize(size_t(count * m_stride));
        m_file->read(start + qint64(first) * m_stride, qint64(count) * m_stride, asRead.data());
        base = asRead.data();
    }
    const int size = m_layout.size();
    for (const RecordField &f : m_layout.fields()) {
        // base already starts at record first, but m_computed starts at record 0 and needs the
        // skip added. For at = -9, first = 10 and a computed stride of 16, the values begin at
        // byte 160 + 8 = 168.
        const int at = (*m_place)[size_t(f.offset)];
        const Column c = at >= 0 ? Column{base + at, m_stride} : Column{m_computed.constData() + first * m_computedStride + ~at, m_computedStride};
        const int width = fieldTypeSize(f.type);
        const char *from = c.data;
        char *to = out + f.offset;
        // One field is copied through all the records before the next: the source advances by its
        // own stride, the target by the size of a full record.
        for (qsizetype i = 0; i < count; ++i, from += c.stride, to += size)
            std::memcpy(to, from, size_t(width));
    }
}

RecordTable RecordTable::mid(qsizetype first, qsizetype count) const
{
    first = std::clamp<qsizetype>(first, 0, m_count);
    count = std::clamp<qsizetype>(count, 0, m_count - first);
    RecordTable part;
    part.m_layout = m_layout;
    part.m_stride = m_stride;
    part.m_count = count;
    part.m_bytes = m_bytes.mid(first * m_stride, count * m_stride);
    // A slice of a mapped file may still point into the mapping: keep it alive.
    part.m_file = m_file;
    // Both buffers are cut to the same records, each by its own stride, so that a row number still
    // means the same record in both. The place map holds offsets within a record and can be
    // shared.
    if (m_place) {
        part.m_place = m_place;
        part.m_computedStride = m_computedStride;
        part.m_computed = m_computed.mid(first * m_computedStride, count * m_computedStride);
    }
    return part;
}

FieldValue RecordTable::value(qsizetype row, int field) const
{
    // field must be a valid index; the -1 that indexOf gives for an unknown name is not one. The
    // row is not checked either.
    const RecordField &f = m_layout.fields().at(field);
    switch (f.type) {
    case FieldType::U32: return raw<quint32>(row, f.offset);
    case FieldType::I32: return raw<qint32>(row, f.offset);
    case FieldType::U16: return raw<quint16>(row, f.offset);
    case FieldType::F32: return raw<float>(row, f.offset);
    case FieldType::F64: return raw<double>(row, f.offset);
    }
    return quint32(0);
}

double RecordTable::number(qsizetype row, int field) const
{
    // A double holds each of the field types exactly, so widening loses nothing.
    return std::visit([](auto v) { return double(v); }, value(row, field));
}

QVector<double> RecordTable::column(int field, qsizetype first, qsizetype count) const
{
    first = std::clamp<qsizetype>(first, 0, m_count);
    // With 10 records and first 8, a count of 5 or of -1 becomes 2. forEachNumber does no clamping
    // of its own, so it has to happen here.
    if (count < 0 || count > m_count - first)
        count = m_count - first;
    QVector<double> out(count);
    double *o = out.data();
    forEachNumber(field, first, count, [o](qsizetype i, double v) { o[i] = v; });
    return out;
}

QString RecordTable::cellText(qsizetype row, int field) const
{
    const FieldValue v = value(row, field);
    // Floats and doubles are handled before the general case, which then formats integers: a float
    // 1.5 shows as 1.500000, while a double 1.5 stays 1.5, with up to ten significant digits.
    if (const float *f = std::get_if<float>(&v))
        return QString::number(double(*f), 'f', 6);
    if (const double *d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 10);
    return std::visit([](auto x) { return QString::number(x); }, v);
}
