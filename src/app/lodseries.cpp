/*
 * Cuts the records of a table down to the points the current view can show and hands them to a
 * QCustomPlot plottable. setSource keeps the table, works out the bounds of all its data and fills
 * the plottable at once. Later, each replot's layout step reaches onLayout, which calls rebuild
 * only if the source, an axis range or the panel size has changed. DecimatedGraph keeps summaries
 * of fixed blocks so that a wide view need not read every record, while TrajectoryCurve walks all
 * of its records on each rebuild.
 */
#include "lodseries.h"

#include <cmath>
#include <limits>

namespace {
constexpr double gapValue = std::numeric_limits<double>::quiet_NaN();
}

// The plottable is also the QObject parent, so it deletes this object and m_plottable stays valid
// for as long as it lives.
LodSeries::LodSeries(QCPAbstractPlottable *plottable)
    : QObject(plottable), m_plottable(plottable)
{
    // After the layout step the axis rect has its final size for this replot.
    connect(plottable->parentPlot(), &QCustomPlot::afterLayout, this, &LodSeries::onLayout);
}

// Found through the parent link made in the constructor, so no separate register is needed.
// Expects at most one LodSeries per plottable, as only one is returned.
LodSeries *LodSeries::of(QCPAbstractPlottable *plottable)
{
    return plottable ? plottable->findChild<LodSeries *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void LodSeries::onLayout()
{
    const QCPRange keys = m_plottable->keyAxis()->range();
    const QCPRange values = m_plottable->valueAxis()->range();
    const QSize size = m_plottable->keyAxis()->axisRect()->size();
    // Replots that change nothing here keep the points as they are.
    if (!m_dirty && keys == m_lastKeys && values == m_lastValues && size == m_lastSize)
        return;
    m_dirty = false;
    m_lastKeys = keys;
    m_lastValues = values;
    m_lastSize = size;
    rebuild();
}

// ---------------------------------------------------------------------------

DecimatedGraph::DecimatedGraph(QCPGraph *graph)
    : LodSeries(graph)
{
}

// Reads the field straight from the record at the type and offset that setSource stored.
// Infinities become NaN too, so they show as a gap and never count as an extreme.
double DecimatedGraph::at(qsizetype i) const
{
    double v = 0;
    switch (m_type) {
    case FieldType::U32: v = m_table.raw<quint32>(i, m_offset); break;
    case FieldType::I32: v = m_table.raw<qint32>(i, m_offset); break;
    case FieldType::U16: v = m_table.raw<quint16>(i, m_offset); break;
    case FieldType::F32: v = m_table.raw<float>(i, m_offset); break;
    }
    return std::isfinite(v) ? v : gapValue;
}

namespace {
// Running minimum and maximum with their places. The comparisons are strict, so the earliest of
// equal values wins, and the first finite value sets both indices; they are therefore either both
// -1 or both valid.
struct Extremes
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    qsizetype loAt = -1, hiAt = -1;
    void take(double v, qsizetype i)
    {
        if (v < lo) { lo = v; loAt = i; }
        if (v > hi) { hi = v; hiAt = i; }
    }
};
} // namespace

// Reads each record in the range; an empty range, or one without finite values, leaves both
// indices at -1.
void DecimatedGraph::scanRecords(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const
{
    Extremes e;
    for (qsizetype i = from; i < to; ++i)
        e.take(at(i), i); // NaN never wins a comparison
    lo = e.lo; loAt = e.loAt; hi = e.hi; hiAt = e.hiAt;
}

void DecimatedGraph::scan(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const
{
    // The first block that starts at or after from, and below it the first that is not wholly
    // inside. For 100 to 300 these are 2 and 4: blocks 2 and 3 cover records 128 to 255, and only
    // the 72 records around them are read.
    const qsizetype firstBlock = (from + blockSize - 1) / blockSize;
    const qsizetype endBlock = to / blockSize;
    // No whole block fits, as for 70 to 120 (2 and 1), so the records are read directly.
    if (firstBlock >= endBlock) {
        scanRecords(from, to, lo, loAt, hi, hiAt);
        return;
    }
    Extremes e;
    // The parts are taken from left to right, so the earliest of equal values still wins as in a
    // plain scan.
    auto takeRecords = [&](qsizetype s, qsizetype t) {
        double l, h;
        qsizetype la, ha;
        scanRecords(s, t, l, la, h, ha);
        if (la >= 0) { e.take(l, la); e.take(h, ha); }
    };
    takeRecords(from, firstBlock * blockSize);
    for (qsizetype b = firstBlock; b < endBlock; ++b) {
        // A block without finite values has no extremes to offer.
        if (m_blockLoAt[b] < 0)
            continue;
        e.take(m_blockLo[b], m_blockLoAt[b]);
        e.take(m_blockHi[b], m_blockHiAt[b]);
    }
    takeRecords(endBlock * blockSize, to);
    lo = e.lo; loAt = e.loAt; hi = e.hi; hiAt = e.hiAt;
}

// A negative field or an empty table clears the graph. Otherwise the records are read once here,
// to fill the block summaries and the overall bounds.
void DecimatedGraph::setSource(const RecordTable &table, int field)
{
    m_table = table;
    m_blockLo.clear();
    m_blockHi.clear();
    m_blockLoAt.clear();
    m_blockHiAt.clear();
    m_hasValues = false;
    if (field >= 0 && !table.isEmpty()) {
        const RecordField &f = table.layout().fields().at(field);
        m_type = f.type;
        m_offset = f.offset;
        const qsizetype n = table.size();
        // Only full blocks get a summary. Of 1000 records, 15 blocks cover 960 and the last 40 are
        // scanned on their own below; scan() reads such a tail record by record too.
        const qsizetype blocks = n / blockSize;
        m_blockLo.resize(blocks);
        m_blockHi.resize(blocks);
        m_blockLoAt.resize(blocks);
        m_blockHiAt.resize(blocks);
        double lo = 0, hi = 0;
        qsizetype loAt = -1, hiAt = -1;
        double allLo = std::numeric_limits<double>::infinity(), allHi = -allLo;
        for (qsizetype b = 0; b < blocks; ++b) {
            scanRecords(b * blockSize, (b + 1) * blockSize, lo, loAt, hi, hiAt);
            m_blockLo[b] = lo;
            m_blockHi[b] = hi;
            m_blockLoAt[b] = loAt;
            m_blockHiAt[b] = hiAt;
            if (loAt >= 0) {
                allLo = std::min(allLo, lo);
                allHi = std::max(allHi, hi);
            }
        }
        scanRecords(blocks * blockSize, n, lo, loAt, hi, hiAt);
        if (loAt >= 0) {
            allLo = std::min(allLo, lo);
            allHi = std::max(allHi, hi);
        }
        // False when no value is finite, as the two infinities are then still the wrong way round.
        m_hasValues = allLo <= allHi;
        m_valueBounds = QCPRange(allLo, allHi);
    } else {
        // Dropping the table makes bounds() return false and rebuild() hand over an empty set.
        m_table = RecordTable();
    }
    // rebuild() does not clear the mark, so the next layout step computes the points again, with
    // the final size of the panel.
    markDirty();
    rebuild();
}

bool DecimatedGraph::bounds(QCPRange &keys, QCPRange &values) const
{
    if (m_table.isEmpty())
        return false;
    keys = QCPRange(0, double(m_table.size() - 1));
    // Records without a finite value still have a key range; their value range is given as 0 to 0.
    values = m_hasValues ? m_valueBounds : QCPRange(0, 0);
    return true;
}

// Replaces the graph's points by those for the present key range, either record by record or as
// extremes per pixel column.
void DecimatedGraph::rebuild()
{
    auto *graph = static_cast<QCPGraph *>(m_plottable);
    const qsizetype n = m_table.size();
    QVector<QCPGraphData> points;
    if (n > 0) {
        const QCPRange view = graph->keyAxis()->range();
        // One record beyond each edge, so the line runs on to the border.
        const qsizetype a = qsizetype(std::clamp(std::floor(view.lower) - 1, 0.0, double(n)));
        // b is exclusive, hence + 2 for one extra record. A view from 10.3 to 20.6 takes records 9
        // to 22; a view wholly beside the data gives a == b and no points.
        const qsizetype b = qsizetype(std::clamp(std::ceil(view.upper) + 2, 0.0, double(n)));
        const qsizetype columns = std::max(1, graph->keyAxis()->axisRect()->width());
        const qsizetype count = b - a;
        // Up to four records a column are passed on as they are; for a panel 800 pixels wide that
        // is 3200 records.
        if (count <= 4 * columns) {
            points.reserve(count);
            for (qsizetype i = a; i < b; ++i)
                points.append(QCPGraphData(double(i), at(i)));
        } else {
            points.reserve(2 * columns);
            // More than 4 here, so no column is empty. With 10000 records on 800 columns it is
            // 12.5: the first column takes 12 records, the second 13.
            const double perColumn = double(count) / double(columns);
            double lo = 0, hi = 0;
            qsizetype loAt = -1, hiAt = -1;
            for (qsizetype c = 0; c < columns; ++c) {
                const qsizetype s = a + qsizetype(double(c) * perColumn);
                // The last column ends at b itself, so rounding cannot lose the final records.
                const qsizetype e = c + 1 == columns ? b : a + qsizetype(double(c + 1) * perColumn);
                scan(s, e, lo, loAt, hi, hiAt);
                if (loAt < 0) {
                    points.append(QCPGraphData(double(s), gapValue));
                } else if (loAt == hiAt) {
                    points.append(QCPGraphData(double(loAt), at(loAt)));
                } else {
                    // In record order, not low before high: this keeps the line's true direction
                    // within the column, and the keys ascending as set() below is told they are.
                    const qsizetype first = std::min(loAt, hiAt), second = std::max(loAt, hiAt);
                    points.append(QCPGraphData(double(first), at(first)));
                    points.append(QCPGraphData(double(second), at(second)));
                }
            }
        }
    }
    // true: the points are already sorted by key.
    graph->data()->set(points, true);
}

// ---------------------------------------------------------------------------

TrajectoryCurve::TrajectoryCurve(QCPCurve *curve)
    : LodSeries(curve)
{
}

// Both fields must be F32, since they are read as raw<float>. A negative index for either one
// clears the curve.
void TrajectoryCurve::setSource(const RecordTable &table, int lonField, int latField)
{
    m_table = (lonField >= 0 && latField >= 0) ? table : RecordTable();
    m_hasBounds = false;
    m_pointCount = 0;
    if (!m_table.isEmpty()) {
        m_lonOffset = table.layout().fields().at(lonField).offset;
        m_latOffset = table.layout().fields().at(latField).offset;
        const qsizetype n = m_table.size();
        qsizetype valid = 0;
        for (qsizetype i = 0; i < n; ++i) {
            // NaN is not equal to zero, so such a record counts as valid here and later becomes a
            // gap.
            if (m_table.raw<float>(i, m_lonOffset) != 0.0f && m_table.raw<float>(i, m_latOffset) != 0.0f)
                ++valid;
        }
        // With 5 valid records out of 100 only those 5 are used; with none, all 100 are. Bounds
        // and drawing both follow this choice.
        m_onlyValid = valid > 0;
        m_pointCount = m_onlyValid ? valid : n;
        double kLo = std::numeric_limits<double>::infinity(), kHi = -kLo, vLo = kLo, vHi = -kLo;
        for (qsizetype i = 0; i < n; ++i) {
            const float lon = m_table.raw<float>(i, m_lonOffset);
            const float lat = m_table.raw<float>(i, m_latOffset);
            if (m_onlyValid && !(lon != 0.0f && lat != 0.0f))
                continue;
            // A record counts towards the bounds only if both coordinates are finite, as only such
            // records are drawn as points.
            if (std::isfinite(lon) && std::isfinite(lat)) {
                kLo = std::min(kLo, double(lon));
                kHi = std::max(kHi, double(lon));
                vLo = std::min(vLo, double(lat));
                vHi = std::max(vHi, double(lat));
            }
        }
        m_hasBounds = kLo <= kHi;
        m_keyBounds = QCPRange(kLo, kHi);
        m_valueBounds = QCPRange(vLo, vHi);
    }
    markDirty();
    rebuild();
}

bool TrajectoryCurve::bounds(QCPRange &keys, QCPRange &values) const
{
    if (!m_hasBounds)
        return false;
    keys = m_keyBounds;
    values = m_valueBounds;
    return true;
}

// Goes through all records whatever the view, as the curve may leave the panel and come back at
// any record.
void TrajectoryCurve::rebuild()
{
    auto *curve = static_cast<QCPCurve *>(m_plottable);
    QVector<QCPCurveData> points;
    const qsizetype n = m_table.size();
    if (n > 0) {
        const QCPRange kr = curve->keyAxis()->range();
        const QCPRange vr = curve->valueAxis()->range();
        const QRect rect = curve->keyAxis()->axisRect()->rect();
        // Pixels per axis unit, used to tell which pixel cell a point falls into.
        const double sx = rect.width() / kr.size();
        const double sy = rect.height() / vr.size();
        // Pixel cells beyond this distance are all far off-screen; clamping keeps the
        // cast defined and still tells near points apart.
        static constexpr double far = 1e9;
        auto cell = [](double v) { return qint64(std::floor(std::clamp(v, -far, far))); };
        // Lies outside the clamped cells, so the first point always counts as new.
        qint64 prevX = std::numeric_limits<qint64>::min(), prevY = prevX;
        bool prevGap = false;
        double t = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const float lon = m_table.raw<float>(i, m_lonOffset);
            const float lat = m_table.raw<float>(i, m_latOffset);
            if (m_onlyValid && !(lon != 0.0f && lat != 0.0f))
                continue;
            if (!std::isfinite(lon) || !std::isfinite(lat)) {
                // A row of non-finite records needs just one NaN point to break the line.
                if (!prevGap)
                    points.append(QCPCurveData(t++, gapValue, gapValue));
                prevGap = true;
                // Forgets the last cell, so the first point after a gap is kept even if it lands
                // on the same pixel as the one before it.
                prevX = std::numeric_limits<qint64>::min();
                continue;
            }
            // With longitudes 10 to 20 on 500 pixels the scale is 50: 12.03 and 12.035 both fall
            // into cell 101, and only the first is kept.
            const qint64 x = cell((lon - kr.lower) * sx);
            const qint64 y = cell((lat - vr.lower) * sy);
            // Compares with the last kept point only, so a curve that returns to a pixel later is
            // still drawn there.
            if (x == prevX && y == prevY)
                continue;
            prevX = x;
            prevY = y;
            prevGap = false;
            // The parameter grows by one for each point, gaps included. That gives the drawing
            // order and means the set is already sorted when it is handed over.
            points.append(QCPCurveData(t++, lon, lat));
        }
    }
    curve->data()->set(points, true);
}
