// Any bytes as a data file of any layout, written as CSV: no crash, and every line
// parses back to the record's own values (integers exactly, f32 to the same bits).
#include "records/csvwriter.h"
#include "records/recordtable.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const RecordLayout *layouts[] = {&RAW_DTYPE_V1, &CORRECTED_DTYPE_V1, &RAW_DTYPE_V2, &CORRECTED_DTYPE_V2};
    // The first byte picks the layout and the rest are the file's bytes: 6 gives 6 % 4 = 2, the
    // raw V2 layout.
    const RecordLayout &layout = *layouts[data[0] % 4];
    const RecordTable table(layout, QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    // The division drops an incomplete record at the end: with 32-byte records, 100 bytes hold 3.
    check(table.size() == qsizetype(size - 1) / layout.size());

    QByteArray text;
    csv::appendRows(table, 0, table.size(), text);
    const QList<QByteArray> lines = text.split('\n');
    // Each row ends in a newline, so the split yields one empty piece after the last row, and just
    // that piece when there are no records.
    check(lines.size() == table.size() + 1 && lines.last().isEmpty());
    for (qsizetype r = 0; r < table.size(); ++r) {
        const QList<QByteArray> cells = lines[r].split(',');
        check(cells.size() == layout.fieldCount());
        for (int f = 0; f < layout.fieldCount(); ++f) {
            const QByteArray cell = cells[f];
            const FieldValue v = table.value(r, f);
            if (const float *x = std::get_if<float>(&v)) {
                char *end = nullptr;
                const float back = std::strtof(cell.constData(), &end);
                // The number must use up the whole cell, so trailing characters fail.
                check(end == cell.constData() + cell.size());
                // NaN equals nothing, itself included, so its text is compared instead. The sign
                // is compared below because -0.0 == 0.0.
                if (std::isnan(*x))
                    check(cell == "nan");
                else
                    check(back == *x && std::signbit(back) == std::signbit(*x));
                // A float must not look like an integer: "7" would fail where "7.0" passes. The n
                // admits nan and inf.
                check(cell.contains('.') || cell.contains('e') || cell.contains('n'));
            } else {
                bool ok = false;
                const qint64 back = cell.toLongLong(&ok);
                // Widening to 64 bits keeps both negative values and the upper half of unsigned
                // 32-bit ones.
                check(ok && back == std::visit([](auto i) { return qint64(i); }, v));
            }
        }
    }
    return 0;
}
