/*
 * Answers lowest-and-highest queries over any stretch of records from precomputed block extremes,
 * reading records only where the range cuts into a block. Scans reduce each whole block of records
 * to one first-level entry, extendLevels folds groups of entries into the levels above, range
 * climbs those levels from both ends, and find walks back down to the record holding an extreme.
 * The entries come either in bulk, from Builder scanning separate parts on several threads before
 * finish, or step by step through growing and extend. Levels hold whole blocks only, so a partial
 * tail is read from the table.
 */
#include "records/minmaxpyramid.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr qsizetype sliceRecords = 1 << 16; // between looks at the cancel flag
} // namespace

namespace {

// The tight loop of a scan, for one field type, with the filter decided once.
template<typename T, bool filtered, bool withIndex>
void scanTyped(RecordTable::Column values, RecordTable::Column filterA, RecordTable::Column filterB, qsizetype from,
               qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt)
{
    // lo and hi are input as well as output: a value has to beat what the caller passed in, so
    // several scans can add to one result. Started at inf and -inf, they stay lo > hi when no
    // value counted.
    const char *rec = values.data + from * values.stride;
    const char *a = filtered ? filterA.data + from * filterA.stride : nullptr;
    const char *b = filtered ? filterB.data + from * filterB.stride : nullptr;
    for (qsizetype i = from; i < to; ++i, rec += values.stride) {
        if constexpr (filtered) {
            float x, y;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            // Both filter pointers step before the test, or the continue would leave them a record
            // behind; rec steps in the loop header.
            a += filterA.stride;
            b += filterB.stride;
            if (!gps::hasPosition(x, y))
                continue;
        }
        T raw;
        std::memcpy(&raw, rec, sizeof raw);
        // A double holds each of the field types exactly, which find needs when it compares
        // extremes for equality.
        const double v = double(raw);
        // Comparisons with NaN are false, so a non-finite value never wins; infinities
        // are left out explicitly.
        if (v < lo && v != -inf) {
            // The strict comparison keeps the first of equal values: for 3, 1, 1 loAt ends on the
            // first 1.
            lo = v;
            if constexpr (withIndex)
                loAt = i;
        }
        // Not an else: the first value counted must set both extremes.
        if (v > hi && v != inf) {
            hi = v;
            if constexpr (withIndex)
                hiAt = i;
        }
    }
}

// The values of the field at offset in table (counted where the f32 fields at filterA
// and filterB give a position, filterA >= 0), records [from, to).
template<bool withIndex>
void scanField(FieldType type, const RecordTable &table, int offset, int filterA, int filterB, qsizetype from,
               qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt)
{
    const bool filtered = filterA >= 0;
    const RecordTable::Column values = table.columnAt(offset);
    // Without a filter a and b are placeholders that the unfiltered loop does not read.
    const RecordTable::Column a = filtered ? table.columnAt(filterA) : values, b = filtered ? table.columnAt(filterB) : values;
    // Only the tag's type matters: it turns the run-time field type into a template argument, so
    // the choice is made once per scan and not per record.
    auto run = [&](auto tag) {
        using T = decltype(tag);
        if (filtered)
            scanTyped<T, true, withIndex>(values, a, b, from, to, lo, loAt, hi, hiAt);
        else
            scanTyped<T, false, withIndex>(values, a, b, from, to, lo, loAt, hi, hiAt);
    };
    switch (type) {
    case FieldType::U32: run(quint32()); break;
    case FieldType::I32: run(qint32()); break;
    case FieldType::U16: run(quint16()); break;
    case FieldType::F32: run(float()); break;
    case FieldType::F64: run(double()); break;
    }
}

} // namespace

void MinMaxPyramid::scan(qsizetype from, qsizetype to, double &lo, double &hi) const
{
    // One dummy serves for both indexes, as the instantiation without index has no writes to them.
    qsizetype unused = 0;
    scanField<false>(m_type, m_table, m_offset, m_filterA, m_filterB, from, to, lo, unused, hi, unused);
}

void MinMaxPyramid::scan(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const
{
    scanField<true>(m_type, m_table, m_offset, m_filterA, m_filterB, from, to, lo, loAt, hi, hiAt);
}

void MinMaxPyramid::scanBlock(qsizetype b, double &lo, double &hi, quint8 &loAt, quint8 &hiAt, double &first,
                              double &last, const RecordTable *copy, qsizetype copyFirst) const
{
    // From the copy where it holds the block's records, else from the table.
    const bool fromCopy = copy && b * BASE_BLOCK >= copyFirst && (b + 1) * BASE_BLOCK <= copyFirst + copy->size();
    // A block cut by either end of the copy is read whole from the table. With copyFirst 300 and
    // 1000 records in the copy, blocks 2 to 4 (records 512 to 1279) come from the copy, block 1
    // does not.
    const RecordTable &records = fromCopy ? *copy : m_table;
    const qsizetype start = b * BASE_BLOCK - (fromCopy ? copyFirst : 0);
    double l = inf, h = -inf;
    qsizetype la = start, ha = start;
    scanField<true>(m_type, records, m_offset, m_filterA, m_filterB, start, start + BASE_BLOCK, l, la, h, ha);
    lo = l;
    hi = h;
    // Positions in a block run from 0 to 255, just what a quint8 holds, so BASE_BLOCK cannot grow
    // without a wider type here. A block where nothing counted gets position 0, which means
    // nothing; lo > hi tells.
    loAt = quint8(la - start);
    hiAt = quint8(ha - start);
    // Scans a single record, so its ends follow the same type, filter and finiteness rules as the
    // extremes. A counted value gives vl == vh; otherwise inf > -inf remains and the result is
    // NaN.
    auto valueAt = [&](qsizetype i) {
        double vl = inf, vh = -inf;
        qsizetype at = 0;
        scanField<true>(m_type, records, m_offset, m_filterA, m_filterB, i, i + 1, vl, at, vh, at);
        return vl <= vh ? vl : std::numeric_limits<double>::quiet_NaN();
    };
    first = valueAt(start);
    last = valueAt(start + BASE_BLOCK - 1);
}

void MinMaxPyramid::extendLevels()
{
    // Each level above holds the whole groups of FANOUT entries below it; only the
    // groups completed since are computed.
    for (int level = 0; m_levels[level].lo.size() >= FANOUT; ++level) {
        if (level + 1 == m_levels.size())
            m_levels.append(Level());
        // Taken after the append, which may move the list's elements and would leave earlier
        // references dangling.
        const Level &below = m_levels[level];
        Level &up = m_levels[level + 1];
        // With 40 entries below there are 2 here; the other 8 wait on the lower level until their
        // group is full.
        const qsizetype done = up.lo.size(), count = below.lo.size() / FANOUT;
        up.lo.resize(count);
        up.hi.resize(count);
        for (qsizetype i = done; i < count; ++i) {
            // These starting values are also what an empty block stores, so empty blocks change
            // nothing and a group of them is marked empty in turn.
            double l = inf, h = -inf;
            for (qsizetype j = i * FANOUT; j < (i + 1) * FANOUT; ++j) {
                l = std::min(l, below.lo[j]);
                h = std::max(h, below.hi[j]);
            }
            up.lo[i] = l;
            up.hi[i] = h;
        }
    }
}

bool MinMaxPyramid::blockEnds(qsizetype index, double &first, double &last) const
{
    if (m_levels.isEmpty() || index < 0 || index >= m_levels[0].first.size())
        return false;
    first = m_levels[0].first[index];
    last = m_levels[0].last[index];
    return true;
}

qsizetype MinMaxPyramid::blockSize(int level) const
{
    // Level 2, for example, gives 256 * 16 * 16 = 65536 records.
    qsizetype size = BASE_BLOCK;
    for (int l = 0; l < level; ++l)
        size *= FANOUT;
    return size;
}

bool MinMaxPyramid::block(int level, qsizetype index, double &lo, double &hi) const
{
    // Nothing is checked here: level and index must lie below levelCount and blockCount.
    lo = m_levels[level].lo[index];
    hi = m_levels[level].hi[index];
    return lo <= hi;
}

qsizetype MinMaxPyramid::bytes() const
{
    qsizetype total = 0;
    for (const Level &l : m_levels)
        total += (l.lo.size() + l.hi.size() + l.first.size() + l.last.size()) * qsizetype(sizeof(double)) + l.loAt.size()
                 + l.hiAt.size();
    return total;
}

qsizetype MinMaxPyramid::find(int level, qsizetype index, double v, bool high) const
{
    for (; level > 0; --level) {
        const Level &below = m_levels[level - 1];
        qsizetype child = index * FANOUT;
        // The parent's extreme was copied unchanged from one of its children, so exact equality
        // finds it. The last child needs no comparison: if the others do not match, it must be the
        // one.
        while (child + 1 < (index + 1) * FANOUT && (high ? below.hi[child] : below.lo[child]) != v)
            ++child;
        index = child;
    }
    const Level &base = m_levels[0];
    return index * BASE_BLOCK + (high ? base.hiAt[index] : base.loAt[index]);
}

bool MinMaxPyramid::range(qsizetype from, qsizetype to, double &lo, double &hi) const
{
    qsizetype loAt, hiAt;
    return range(from, to, lo, loAt, hi, hiAt);
}

bool MinMaxPyramid::range(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const
{
    from = std::clamp<qsizetype>(from, 0, m_records);
    // Clamped against the clamped from, so a reversed range such as [10, 5) becomes the empty [10,
    // 10) and gives false.
    to = std::clamp<qsizetype>(to, from, m_records);
    lo = inf;
    hi = -inf;
    loAt = hiAt = -1;
    // Where an extreme came from: a record (level -1) or a block, resolved at the end.
    int loLevel = -1, hiLevel = -1;
    qsizetype loBlock = -1, hiBlock = -1;
    auto take = [&](int level, qsizetype i) {
        // Notes just the block; going down to the record is left to find, once for each final
        // extreme.
        const Level &l = m_levels[level];
        if (l.lo[i] < lo) { lo = l.lo[i]; loLevel = level; loBlock = i; }
        if (l.hi[i] > hi) { hi = l.hi[i]; hiLevel = level; hiBlock = i; }
    };
    auto records = [&](qsizetype a, qsizetype b) {
        // A record that beats the extreme so far sets the level back to -1, so that find does not
        // replace the index scan has written.
        const double oldLo = lo, oldHi = hi;
        scan(a, b, lo, loAt, hi, hiAt);
        if (lo < oldLo) loLevel = -1;
        if (hi > oldHi) hiLevel = -1;
    };
    const qsizetype base = BASE_BLOCK;
    // from is rounded up and to down to a block's start: for [100, 1000) ra is 256 and rb 768, so
    // records 100 to 255 and 768 to 999 are scanned and blocks 1 and 2 looked up.
    const qsizetype ra = (from + base - 1) / base * base, rb = to / base * base;
    if (m_levels.isEmpty() || ra >= rb) {
        records(from, to);
    } else {
        // The records at both ends, then ever larger blocks towards the middle.
        records(from, ra);
        // Both ends come before the blocks and ties keep the first taken, so the index reported
        // need not be that of the earliest record with the extreme.
        records(rb, to);
        // ib stays within the first level, which has m_records / BASE_BLOCK entries, because to
        // was clamped to m_records.
        qsizetype ia = ra / base, ib = rb / base;
        for (int level = 0; level < m_levels.size(); ++level) {
            // Entries outside whole groups are taken here, the rest one level up: ia = 1 and ib =
            // 40 give pa = 1 and pb = 2, so 1 to 15 and 32 to 39 are taken, and entry 1 above
            // stands for 16 to 31.
            const qsizetype pa = (ia + FANOUT - 1) / FANOUT, pb = ib / FANOUT;
            if (level + 1 == m_levels.size() || pa >= pb) {
                for (qsizetype i = ia; i < ib; ++i)
                    take(level, i);
                break;
            }
            for (qsizetype i = ia; i < pa * FANOUT; ++i)
                take(level, i);
            for (qsizetype i = pb * FANOUT; i < ib; ++i)
                take(level, i);
            ia = pa;
            ib = pb;
        }
    }
    if (!(lo <= hi))
        return false;
    if (loLevel >= 0)
        loAt = find(loLevel, loBlock, lo, false);
    if (hiLevel >= 0)
        hiAt = find(hiLevel, hiBlock, hi, true);
    return true;
}

MinMaxPyramid::Builder::Builder(const RecordTable &table, const QList<Source> &sources)
    : m_blocks(table.size() / BASE_BLOCK) // a last partial block is read from the records
{
    for (const Source &s : sources) {
        MinMaxPyramid p = growing(table.layout(), s);
        p.m_table = table;
        p.m_records = table.size();
        // Sized in full beforehand, so that scans only write to their own slots and never resize.
        p.m_levels[0].resize(m_blocks);
        // Detached before threads write to them in parallel.
        p.m_levels[0].lo.data();
        p.m_levels[0].hi.data();
        p.m_levels[0].loAt.data();
        p.m_levels[0].hiAt.data();
        p.m_levels[0].first.data();
        p.m_levels[0].last.data();
        m_pyramids.append(p);
    }
}

void MinMaxPyramid::Builder::scan(qsizetype fromRecord, qsizetype toRecord)
{
    // Calls running at once must cover different blocks, as the slots are written without a lock.
    // The limit drops a partial last block: of 1000 records, blocks 0 to 2 are scanned.
    const qsizetype s = fromRecord / BASE_BLOCK, e = std::min(m_blocks, toRecord / BASE_BLOCK);
    for (MinMaxPyramid &p : m_pyramids) {
        Level &level = p.m_levels[0];
        double *lo = level.lo.data();
        double *hi = level.hi.data();
        quint8 *loAt = level.loAt.data();
        quint8 *hiAt = level.hiAt.data();
        double *firstValue = level.first.data();
        double *lastValue = level.last.data();
        for (qsizetype b = s; b < e; ++b)
            p.scanBlock(b, lo[b], hi[b], loAt[b], hiAt[b], firstValue[b], lastValue[b]);
    }
}

QList<MinMaxPyramid> MinMaxPyramid::Builder::finish()
{
    // Needs all scans to have ended: a slot not yet written still holds the zeros from resize,
    // which would pass for real extremes.
    for (MinMaxPyramid &p : m_pyramids)
        p.extendLevels();
    // The list is moved out, so a builder can be finished only once.
    return std::move(m_pyramids);
}

bool MinMaxPyramid::build(const RecordTable &table, const QList<Source> &sources, QList<MinMaxPyramid> &out,
                          const std::atomic<bool> *cancel, std::atomic<qint64> *progress, int threads)
{
    out.clear();
    const qsizetype n = table.size();
    const qsizetype blocks = n / BASE_BLOCK;
    Builder builder(table, sources);

    // Each thread takes a contiguous share of the blocks, slice by slice, and reads
    // each record once for all fields.
    std::atomic<bool> stopped{false};
    auto work = [&](qsizetype firstBlock, qsizetype endBlock) {
        for (qsizetype s = firstBlock; s < endBlock; s += sliceRecords / BASE_BLOCK) {
            if ((cancel && cancel->load(std::memory_order_relaxed)) || stopped.load(std::memory_order_relaxed)) {
                // Passes the stop on to the other threads, which see it at their next slice.
                stopped.store(true);
                return;
            }
            const qsizetype e = std::min(endBlock, s + sliceRecords / BASE_BLOCK);
            // This slice now, the next one on its way while this one is scanned.
            table.willNeed(s * BASE_BLOCK, 2 * sliceRecords);
            builder.scan(s * BASE_BLOCK, e * BASE_BLOCK);
            if (progress)
                progress->fetch_add((e - s) * BASE_BLOCK, std::memory_order_relaxed);
        }
    };
    threads = std::max(1, threads);
    // Below 1024 blocks (262144 records) the work stays on the calling thread.
    if (threads == 1 || blocks < 4 * sliceRecords / BASE_BLOCK) {
        work(0, blocks);
    } else {
        std::vector<std::thread> pool;
        // Rounded up so no block is left over: 1030 blocks on 4 threads make shares of 258, the
        // last one 256. The limits below turn shares past the end into empty ones.
        const qsizetype share = (blocks + threads - 1) / threads;
        for (int t = 0; t < threads; ++t) {
            const qsizetype a = std::min(blocks, t * share), b = std::min(blocks, a + share);
            pool.emplace_back(work, a, b);
        }
        // The threads use this function's locals by reference, so they must end before it returns.
        for (std::thread &t : pool)
            t.join();
    }
    // Tests stopped and not cancel: a cancel raised after the last slice was begun does not throw
    // away complete work.
    if (stopped.load())
        return false;
    // The tail belongs to no block but counts as done, so progress grows by exactly n.
    if (progress)
        progress->fetch_add(n - blocks * BASE_BLOCK, std::memory_order_relaxed);
    out = builder.finish();
    return true;
}

MinMaxPyramid MinMaxPyramid::growing(const RecordLayout &layout, const Source &source)
{
    MinMaxPyramid p;
    const RecordField &f = layout.fields().at(source.field);
    p.m_type = f.type;
    p.m_offset = f.offset;
    // filterA alone switches the filter on; filterB must then be a valid field too.
    if (source.filterA >= 0) {
        p.m_filterA = layout.fields().at(source.filterA).offset;
        p.m_filterB = layout.fields().at(source.filterB).offset;
    }
    p.m_table = RecordTable(layout, QByteArray());
    p.m_levels.append(Level());
    return p;
}

qsizetype MinMaxPyramid::extend(const RecordTable &table, const RecordTable *copy, qsizetype copyFirst)
{
    // Replaced even when no block was completed, since range reads the tail from it.
    m_table = table;
    m_records = table.size();
    if (m_levels.isEmpty())
        m_levels.append(Level());
    Level &base = m_levels[0];
    // From 1000 to 1300 records, from is 3 and blocks 5: records 768 to 1279 are scanned, 768 is
    // returned, and the last 20 stay in the tail.
    const qsizetype from = base.lo.size(), blocks = m_records / BASE_BLOCK;
    if (blocks <= from)
        return from * BASE_BLOCK;
    base.resize(blocks);
    for (qsizetype b = from; b < blocks; ++b)
        scanBlock(b, base.lo[b], base.hi[b], base.loAt[b], base.hiAt[b], base.first[b], base.last[b], copy, copyFirst);
    extendLevels();
    return from * BASE_BLOCK;
}
