/*
 * Turns records into CSV text and sends it to a device in order while later rows are still being
 * formatted. writeRange() cuts a range into slices; writeStream() formats up to two of them at
 * once through appendRows() and queues the finished text on a ChunkWriter, whose thread does the
 * writing. write() covers a whole table, and save() runs it on a device that safesave supplies.
 */
#include "records/csvwriter.h"

#include "records/chunkwriter.h"
#include "records/safesave.h"

#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <deque>
#include <future>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace csv {

QByteArray header(const RecordLayout &layout)
{
    return layout.fieldNames().join(QLatin1Char(',')).toUtf8() + '\n';
}

// Needs 26 bytes at out, writes no terminator and returns the end of the text. The digits are the
// fewest that read back as the same float; a bare whole number gains ".0", so 5 becomes 5.0 while
// 1e+10 stays.
char *formatFloat(char *out, float v)
{
    if (std::isnan(v)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::isinf(v)) {
        const char *text = v < 0 ? "-inf" : "inf";
        const size_t n = v < 0 ? 4 : 3;
        std::memcpy(out, text, n);
        return out + n;
    }
    char *end = std::to_chars(out, out + 24, v).ptr;
    for (const char *p = out; p != end; ++p) {
        if (*p == '.' || *p == 'e')
            return end;
    }
    *end++ = '.';
    *end++ = '0';
    return end;
}

char *formatDouble(char *out, double v)
{
    // Narrowing to float keeps a NaN or an infinity as it is; finite values never go this way, as
    // they could lose digits.
    if (std::isnan(v) || std::isinf(v))
        return formatFloat(out, float(v));
    char *end = std::to_chars(out, out + 24, v).ptr;
    for (const char *p = out; p != end; ++p) {
        if (*p == '.' || *p == 'e')
            return end;
    }
    *end++ = '.';
    *end++ = '0';
    return end;
}

void appendRows(const RecordTable &table, qsizetype first, qsizetype count, QByteArray &out)
{
    const RecordLayout &layout = table.layout();
    const auto &fields = layout.fields();
    // Where each field's values lie (the records as read, or computed beside them).
    std::vector<RecordTable::Column> columns;
    for (const RecordField &f : fields) {
        RecordTable::Column c = table.columnAt(f.offset);
        c.data += first * c.stride;
        columns.push_back(c);
    }
    // Worst case per field: 16 chars of a float, 24 of a double or 11 of an integer, plus the separator.
    const qsizetype maxLine = qsizetype(fields.size()) * 26 + 1;
    const qsizetype start = out.size();
    // Room for the longest lines is taken once, so o stays valid through the loop: 100 rows of 3
    // fields reserve 7900 bytes, and the unused end is cut off afterwards.
    out.resize(start + count * maxLine);
    char *o = out.data() + start;
    for (qsizetype r = 0; r < count; ++r) {
        for (int i = 0; i < fields.size(); ++i) {
            const char *p = columns[size_t(i)].data + r * columns[size_t(i)].stride;
            switch (fields[i].type) {
            case FieldType::U32: { quint32 v; std::memcpy(&v, p, 4); o = std::to_chars(o, o + 12, v).ptr; break; }
            case FieldType::I32: { qint32 v; std::memcpy(&v, p, 4); o = std::to_chars(o, o + 12, v).ptr; break; }
            case FieldType::U16: { quint16 v; std::memcpy(&v, p, 2); o = std::to_chars(o, o + 12, v).ptr; break; }
            case FieldType::F32: { float v; std::memcpy(&v, p, 4); o = formatFloat(o, v); break; }
            case FieldType::F64: { double v; std::memcpy(&v, p, 8); o = formatDouble(o, v); break; }
            }
            *o++ = ',';
        }
        // The comma after the last field becomes the line's end.
        o[-1] = '\n';
    }
    out.truncate(o - out.constData());
}

bool writeStream(const RecordLayout &layout, const std::function<Slice()> &next, QIODevice &device, QString *error)
{
    ChunkWriter writer(device);
    bool ok = writer.put(header(layout));
    std::deque<std::future<QByteArray>> formatting;
    for (Slice slice = next(); ok && slice.count > 0; slice = next()) {
        formatting.push_back(std::async(std::launch::async, [slice] {
            QByteArray text;
            appendRows(slice.table, slice.first, slice.count, text);
            // Passed records go back to the file: memory stays flat however large it is.
            slice.table.release(slice.first, slice.count);
            return text;
        }));
        // The oldest slice is awaited first, so rows keep their order whichever thread is done
        // sooner.
        if (formatting.size() >= 2) {
            ok = writer.put(formatting.front().get());
            formatting.pop_front();
        }
    }
    for (; ok && !formatting.empty(); formatting.pop_front())
        ok = writer.put(formatting.front().get());
    // finish() stands on the left so that it runs even when ok is false: it joins the thread and
    // fills in the error.
    return writer.finish(error) && ok;
}

bool write(const RecordTable &table, QIODevice &device, QString *error)
{
    return writeRange(table, 0, table.size(), device, error);
}

bool writeRange(const RecordTable &table, qsizetype first, qsizetype count, QIODevice &device, QString *error,
                const std::function<bool(qsizetype done)> &going)
{
    constexpr qsizetype chunkRecords = 16384;
    const qsizetype end = first + count;
    qsizetype next = first;
    bool stopped = false;
    const bool written = writeStream(table.layout(), [&] {
        if (next >= end)
            return Slice{};
        // going hears how many records have been handed out, not written: for 40000 it gets 0,
        // 16384 and 32768. After a stop, slices already handed out are still formatted and
        // written.
        if (going && !going(next - first)) {
            stopped = true;
            return Slice{};
        }
        table.willNeed(next, 4 * chunkRecords);
        const Slice slice{table, next, std::min(chunkRecords, end - next)};
        next += slice.count;
        return slice;
    }, device, error);
    // To writeStream() a stop looks like the normal end, so it becomes a failure here; a device
    // error keeps its own text.
    if (written && stopped) {
        if (error)
            *error = QStringLiteral("stopped");
        return false;
    }
    return written;
}

bool save(const RecordTable &table, const QString &path, QString *error)
{
    return safesave::saveWith(path, [&](QIODevice &device, QString *err) { return write(table, device, err); }, error);
}

} // namespace csv
