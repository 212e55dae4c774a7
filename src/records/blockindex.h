#pragma once

#include "records/recordtable.h"

#include <QByteArray>
#include <QString>

#include <vector>

// What searches learnt about a recording, kept beside it in NAME.dat.blocks: for the
// fields they read, the lowest and highest value (NaN left out, infinities in) over
// each whole block of BLOCK records. A later search skips the blocks its condition
// cannot hold in without reading them.
//
// It is for the records it was made over: the same file (device and inode), not written
// since (size, modification and change time), of the same layout, with the same first and
// last covered block. Any write loses it, an append too (an append cannot be told from a
// change and an append without reading everything); the next search learns it again.
class BlockIndex
{
public:
    static constexpr qsizetype BLOCK = 1024;

    static QString fileFor(const QString &recording) { return recording + QStringLiteral(".blocks"); }

    // An index of nothing yet for table: every block unknown.
    explicit BlockIndex(const RecordTable &table = {});
    // The index kept beside recording, for table (the recording's records); where there
    // is none, or it is not for these records, an index of nothing yet.
    static BlockIndex load(const QString &recording, const RecordTable &table);
    // Writes it beside recording, whole or not at all; false with *error where it cannot.
    bool save(const QString &recording, QString *error) const;

    qsizetype blocks() const { return m_blocks; }
    // The bounds of field over the whole blocks that overlap [from, to): false where any
    // of them is unknown. lo > hi where none of them holds a value that is not NaN.
    bool bounds(int field, qsizetype from, qsizetype to, double &lo, double &hi) const;

    // Makes room to learn field's blocks (kept ones stay); then learn() may be called
    // from several threads at once for different blocks.
    void prepare(int field);
    void learn(int field, qsizetype block, double lo, double hi)
    {
        Field &f = m_fields[size_t(field)];
        f.lo[size_t(block)] = lo;
        f.hi[size_t(block)] = hi;
    }
    // Whether it knows more than when it was loaded.
    bool changed() const { return known() != m_knownAtLoad; }

private:
    struct Field
    {
        std::vector<double> lo, hi; // NaN: not known
    };
    qsizetype known() const;

    RecordTable m_table;
    qsizetype m_blocks = 0;
    std::vector<Field> m_fields; // by field; empty where nothing is known
    qsizetype m_knownAtLoad = 0;
};
