#pragma once

#include "recordtable.h"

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

// Header and all records to an open device, in bounded chunks.
bool write(const RecordTable &table, QIODevice &device, QString *error);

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

// Writes a file through body so that a failure never leaves an existing file at path
// truncated or half written: the text goes to a new file beside it (a symbolic link's
// target, for a link) that is synced and renamed into place only once complete. A
// path that exists but is not a regular file (a device, a FIFO) is written directly,
// since a rename cannot replace it. body returns false with *error set on failure;
// other failures set *error to the system's text. path is the name as the system
// spells it, so names that are not valid UTF-8 work too.
bool saveWith(const QByteArray &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error);
bool saveWith(const QString &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error);

// The CSV file of a table, written as saveWith does.
bool save(const RecordTable &table, const QString &path, QString *error);

// Writes all of data, going on after partial writes (a disk that fills part-way
// through a chunk). On failure *error gets the system's text.
bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error);

} // namespace csv
