#pragma once

#include "records/recordtable.h"

#include <QVector>

#include <atomic>
#include <functional>

// Lowest and highest value of fields over blocks of records, in levels: the first
// level has one entry per 256 records, each next level one per 16 entries of the level
// below. A query over any range of records then reads at most a few hundred entries
// and records, whatever the range's length (none at all for a range of whole first-
// level blocks); every extreme is exact. The first level also keeps the values of each
// block's first and last record. The levels together take about 35 bytes per 256
// records and field, so six fields of a billion records take 820 MB, 1/40 of the file.
//
// One pass over the records builds the pyramids of several fields at once, on as many
// threads as asked, in slices that look at a cancel flag and report progress.
class MinMaxPyramid
{
public:
    static constexpr qsizetype BASE_BLOCK = 256;
    static constexpr qsizetype FANOUT = 16;

    bool isEmpty() const { return m_levels.isEmpty(); }
    qsizetype records() const { return m_records; }
    // Lowest and highest finite value of the records in [from, to) that count (for a
    // track: those with a position); false when there is none.
    bool range(qsizetype from, qsizetype to, double &lo, double &hi) const;
    // The same, with the index of a record holding each extreme.
    bool range(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const;
    // Bounds of the whole table.
    bool bounds(double &lo, double &hi) const { return range(0, m_records, lo, hi); }
    // The number of levels and the entries of one, for walking blocks from the top.
    int levelCount() const { return int(m_levels.size()); }
    qsizetype blockSize(int level) const;
    bool block(int level, qsizetype index, double &lo, double &hi) const;
    qsizetype blockCount(int level) const { return m_levels[level].lo.size(); }
    // The values of the first and the last record of a first-level block (NaN where
    // not finite or not counted), so that a view of many blocks a pixel reads no
    // records at all; false past the last whole block.
    bool blockEnds(qsizetype index, double &first, double &last) const;
    // Whether it is over the f32 field at offset, counting every record (filterA < 0)
    // or only those with a position in the f32 fields at filterA and filterB.
    bool covers(int offset, int filterA, int filterB) const
    {
        return m_type == FieldType::F32 && m_offset == offset && m_filterA == filterA && m_filterB == filterB;
    }
    qsizetype bytes() const;

    // What one pyramid looks at: a field, and, for a track, the two fields whose
    // both being non-zero makes a record count (the others are left out).
    struct Source
    {
        int field = -1;
        int filterA = -1, filterB = -1;
    };
    // Builds one pyramid per source over all records of table. Returns false (and
    // leaves out unfinished) when cancel was raised. progress counts records done.
    static bool build(const RecordTable &table, const QList<Source> &sources, QList<MinMaxPyramid> &out,
                      const std::atomic<bool> *cancel = nullptr, std::atomic<qint64> *progress = nullptr,
                      int threads = 2);

    // Builds pyramids in parts, for a pass over the records that does more (or that
    // makes them): the records of whole first-level blocks are scanned on any thread,
    // parts apart, then the pyramids are finished once every part is.
    class Builder
    {
    public:
        Builder(const RecordTable &table, const QList<Source> &sources);
        // The blocks in [fromRecord, toRecord); both at a block's start, or toRecord the end.
        void scan(qsizetype fromRecord, qsizetype toRecord);
        QList<MinMaxPyramid> finish();

    private:
        QList<MinMaxPyramid> m_pyramids;
        qsizetype m_blocks = 0;
    };

    // A pyramid of no records yet, of records of layout, to extend as they come.
    static MinMaxPyramid growing(const RecordLayout &layout, const Source &source);
    // Takes in the records of table past those it covers: table begins with the records
    // the pyramid was made over (a newer view of the same growing records). Only the
    // blocks completed since are read, once; the levels above them are extended.
    // Returns the first record not covered by a whole block before (what was read from
    // there on may be given back, see RecordTable::release). copy, if given, holds the
    // same records from copyFirst on, in memory already: the blocks it holds are read
    // from it rather than from the table (a mapping whose new pages would fault in).
    qsizetype extend(const RecordTable &table, const RecordTable *copy = nullptr, qsizetype copyFirst = 0);

private:
    struct Level
    {
        QVector<double> lo, hi; // +inf/-inf for a block with no finite value that counts
        // First level only: where in its block the first record with lo and hi lies, so
        // that finding an extreme's record reads no records.
        QVector<quint8> loAt, hiAt;
        QVector<double> first, last; // first level only: see blockEnds
        void resize(qsizetype blocks) // the first level
        {
            lo.resize(blocks);
            hi.resize(blocks);
            loAt.resize(blocks);
            hiAt.resize(blocks);
            first.resize(blocks);
            last.resize(blocks);
        }
    };
    // Block b's bounds, where in it they lie, and its first and last value (NaN where not
    // finite or not counted).
    void scanBlock(qsizetype b, double &lo, double &hi, quint8 &loAt, quint8 &hiAt, double &first, double &last,
                   const RecordTable *copy = nullptr, qsizetype copyFirst = 0) const;
    void extendLevels();
    void scan(qsizetype from, qsizetype to, double &lo, double &hi) const;
    void scan(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const;
    // The first record of block (level, index) whose value is v.
    qsizetype find(int level, qsizetype index, double v, bool high) const;

    RecordTable m_table;
    FieldType m_type = FieldType::F32;
    int m_offset = 0;
    int m_filterA = -1, m_filterB = -1; // offsets of the filter fields (f32), or -1
    qsizetype m_records = 0;
    QList<Level> m_levels;
};
