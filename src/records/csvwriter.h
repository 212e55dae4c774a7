#pragma once

#include "records/recordtable.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// CSV text of records: a header line with every field name of the layout, then
// one line per record. Integers in plain decimal; each f32 as the shortest text
// that reads back to the same f32, always with a '.' or an exponent so column
// type inference keeps it floating; non-finite as nan, inf, -inf. Lines end in '\n'.
namespace csv {

QByteArray header(const RecordLayout &layout);
// Appends the lines of records [first, first + count).
void appendRows(const RecordTable &table, qsizetype first, qsizetype count, QByteArray &out);
// Writes the shortest round-trip text of v at out (at most 16 chars); returns the end.
char *formatFloat(char *out, float v);
// The same for a double (at most 26 chars).
char *formatDouble(char *out, double v);

// Header and all records to an open device, in bounded chunks.
bool write(const RecordTable &table, QIODevice &device, QString *error);

// Header and the records [first, first + count) to an open device, slice by slice, with
// the file's pages asked for ahead of the formatting. going(done) is called before each
// slice with the records done so far; false stops the writing there (then false is
// returned with *error "stopped"). The one way every export of records is written.
bool writeRange(const RecordTable &table, qsizetype first, qsizetype count, QIODevice &device, QString *error,
                const std::function<bool(qsizetype done)> &going = {});

// Records [first, first + count) of a table; an empty slice ends a stream.
struct Slice
{
    RecordTable table;
    qsizetype first = 0;
    qsizetype count = 0;
};

// Header, then the slices that next() gives until an empty one, in order. Two slices
// are formatted at once while a third thread writes, so formatting and the system's
// copy overlap; memory stays bounded by a few slices.
bool writeStream(const RecordLayout &layout, const std::function<Slice()> &next, QIODevice &device, QString *error);

// The CSV file of a table, saved as safesave::saveWith does.
bool save(const RecordTable &table, const QString &path, QString *error);

} // namespace csv
