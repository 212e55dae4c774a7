/*
 * Cuts the records of a table down to points or an image suited to the current view, for a line
 * graph of one field and for a longitude/latitude track. A source setter stores the table, works
 * out its bounds and marks the series dirty; the layout hook then calls rebuild when the series is
 * dirty or the ranges or panel size have changed. The graph picks a few records per pixel column.
 * A short uncoloured track becomes curve points, while a long or coloured one is described by a
 * shared track source and handed to a layer that paints it. Min/max pyramids, once given, replace
 * sampling.
 */
#include "plots/lodseries.h"

#include "maps/webmercator.h"

#include "plots/trajectorylayer.h"

#include <cmath>
#include <limits>

namespace {
// QCustomPlot breaks a line at a NaN value, so a point with this value separates what lies before
// it from what follows.
constexpr double gapValue = std::numeric_limits<double>::quiet_NaN();
}

// The plottable is also the QObject parent: it owns the series, and that is how the static lookup
// finds it again.
LodSeries::LodSeries(QCPAbstractPlottable *plottable)
    : QObject(plottable), m_plottable(plottable)
{
    // After the layout step the axis rect has its final size for this replot.
    connect(plottable->parentPlot(), &QCustomPlot::afterLayout, this, &LodSeries::onLayout);
}

// Searches direct children only, so a series belonging to some nested object is not taken for this
// plottable's own. A null plottable gives nullptr.
LodSeries *LodSeries::of(QCPAbstractPlottable *plottable)
{
    return plottable ? plottable->findChild<LodSeries *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Runs in each replot, so it returns early when nothing that shapes the points has changed. The
// dirty flag is cleared before rebuild, not after, so that a markDirty made during the rebuild
// still counts at the next layout.
void LodSeries::onLayout()
{
    const QCPRange keys = m_plottable->keyAxis()->range();
    const QCPRange values = m_plottable->valueAxis()->range();
    const QSize size = m_plottable->keyAxis()->axisRect()->size();
    if (!m_dirty && keys == m_lastKeys && values == m_lastValues && size == m_lastSize)
        return;
    m_dirty = false;
    m_lastKeys = keys;
    m_lastValues = values;
    m_lastSize = size;
    rebuild();
}

// ---------------------------------------------------------------------------

namespace {
// Asked for as the sample size of both kinds of preview, the graph's and the track's, so that the
// cost of a first picture does not grow with the table.
constexpr qsizetype previewSamples = 65536;
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

DecimatedGraph::DecimatedGraph(QCPGraph *graph)
    : LodSeries(graph)
{
}

// Reads one record's field as a double, which holds each of these integer types exactly.
// Infinities become NaN as well, so they leave a gap and cannot stretch the value bounds.
double DecimatedGraph::at(qsizetype i) const
{
    double v = 0;
    switch (m_type) {
    case FieldType::U32: v = m_table.raw<quint32>(i, m_offset); break;
    case FieldType::I32: v = m_table.raw<qint32>(i, m_offset); break;
    case FieldType::U16: v = m_table.raw<quint16>(i, m_offset); break;
    case FieldType::F32: v = m_table.raw<float>(i, m_offset); break;
    case FieldType::F64: v = m_table.raw<double>(i, m_offset); break;
    }
    return std::isfinite(v) ? v : gapValue;
}

// Finds the lowest and highest value in [from, to) and the records holding them. If the scan meets
// no finite value, lo stays +inf and hi -inf, so callers must test lo <= hi before using either
// value or its index.
void DecimatedGraph::extremes(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const
{
    if (!m_pyramid.isEmpty()) {
        m_pyramid.range(from, to, lo, loAt, hi, hiAt);
        return;
    }
    lo = inf;
    hi = -inf;
    loAt = hiAt = -1;
    // A preview looks at its sample only (and at least at the first record).
    bool any = false;
    auto look = [&](qsizetype i) {
        any = true;
        const double v = at(i); // NaN never wins a comparison
        // Both tests are needed for the same value: the first finite one is the lowest and the
        // highest so far. Being strict, they keep the record met first among equals.
        if (v < lo) { lo = v; loAt = i; }
        if (v > hi) { hi = v; hiAt = i; }
    };
    m_sample.forEach(from, to, look);
    if (!any && from < to)
        look(from);
}

// Takes the pyramid only if it covers exactly as many records as the table; one built for a
// shorter state of it would miss the later records. A negative field leaves an empty table, and
// the rebuild at the end then clears the graph.
void DecimatedGraph::setSource(const RecordTable &table, int field, const MinMaxPyramid *pyramid)
{
    if (pyramid && field >= 0 && pyramid->records() == table.size()) {
        m_table = table;
        const RecordField &f = table.layout().fields().at(field);
        m_type = f.type;
        m_offset = f.offset;
        takePyramid(*pyramid);
        return;
    }
    m_table = field >= 0 ? table : RecordTable();
    m_pyramid = MinMaxPyramid();
    m_hasValues = false;
    m_preview = false;
    m_sample = PreviewSample();
    const qsizetype n = m_table.size();
    if (n > 0) {
        const RecordField &f = table.layout().fields().at(field);
        m_type = f.type;
        m_offset = f.offset;
        if (n > SCAN_LIMIT) {
            m_sample = PreviewSample::of(n, previewSamples);
            m_preview = true;
        }
        double lo, hi;
        qsizetype loAt, hiAt;
        extremes(0, n, lo, loAt, hi, hiAt);
        // False when no finite value was seen, as lo is then still above hi. The range stored next
        // is meaningless in that case, and bounds() does not use it.
        m_hasValues = lo <= hi;
        m_valueBounds = QCPRange(lo, hi);
    }
    markDirty();
    rebuild();
}

// Switches to full detail and drops the sample. It only marks the series dirty: the points are
// made at the next layout, when the axis rect has its final size.
void DecimatedGraph::takePyramid(const MinMaxPyramid &pyramid)
{
    m_pyramid = pyramid;
    m_sample = PreviewSample();
    m_preview = false;
    double lo, hi;
    m_hasValues = m_pyramid.bounds(lo, hi);
    m_valueBounds = QCPRange(lo, hi);
    markDirty();
}

// Keys are record indices, so n records span 0 to n - 1. A table whose values are all gaps still
// has bounds, with 0 to 0 for the values.
bool DecimatedGraph::bounds(QCPRange &keys, QCPRange &values) const
{
    if (m_table.isEmpty())
        return false;
    keys = QCPRange(0, double(m_table.size() - 1));
    values = m_hasValues ? m_valueBounds : QCPRange(0, 0);
    return true;
}

// Builds the points for the visible records: each record when there are few, otherwise up to four
// per pixel column. Keys must come out in ascending order, because the data is handed over as
// already sorted.
void DecimatedGraph::rebuild()
{
    auto *graph = static_cast<QCPGraph *>(m_plottable);
    const qsizetype n = m_table.size();
    QVector<QCPGraphData> points;
    if (n > 0) {
        // The range [a, b) is clamped as doubles before the cast, since casting a huge zoomed-out
        // range to an integer would be undefined. A view from 10.4 to 20.2 gives a = 9 and b = 23,
        // that is records 9 to 22. A view wholly beyond the table gives a == b and no points.
        const QCPRange view = graph->keyAxis()->range();
        // One record beyond each edge, so the line runs on to the border.
        const qsizetype a = qsizetype(std::clamp(std::floor(view.lower) - 1, 0.0, double(n)));
        const qsizetype b = qsizetype(std::clamp(std::ceil(view.upper) + 2, 0.0, double(n)));
        // At least one column, so that a panel with no width yet does not lead to a division by
        // zero.
        const qsizetype columns = std::max(1, graph->keyAxis()->axisRect()->width());
        const qsizetype count = b - a;
        // Four points per column is what thinning could yield at most, so below this it would save
        // nothing: a panel 800 px wide shows up to 3200 records one by one.
        if (count <= 4 * columns) {
            points.reserve(count);
            for (qsizetype i = a; i < b; ++i)
                points.append(QCPGraphData(double(i), at(i)));
        } else {
            points.reserve(4 * columns);
            const double perColumn = double(count) / double(columns);
            // Where a column holds many pyramid blocks, its edges are moved to the
            // nearest block's (by an 8th of a pixel at most), so that its extremes
            // come from the pyramid alone without reading records at its ends.
            const qsizetype block = MinMaxPyramid::BASE_BLOCK;
            // At four or more blocks per column, moving an edge by at most half a block shifts it
            // by no more than an eighth of a column.
            const bool snap = !m_pyramid.isEmpty() && perColumn >= 4 * block;
            // First record of column c, and also the end of column c - 1, so neighbouring columns
            // neither overlap nor leave a record out. The outer edges stay at a and b, unsnapped,
            // to keep the whole range covered.
            auto edge = [&](qsizetype c) {
                if (c == 0)
                    return a;
                if (c == columns)
                    return b;
                const qsizetype x = a + qsizetype(double(c) * perColumn);
                // Rounds to the nearest multiple of the block. If a block were 64 records, x =
                // 1000 would give (1000 + 32) / 64 * 64 = 1024.
                return snap ? (x + block / 2) / block * block : x;
            };
            for (qsizetype c = 0; c < columns; ++c) {
                const qsizetype s = edge(c);
                const qsizetype e = edge(c + 1);
                if (e <= s)
                    continue;
                double lo, hi;
                qsizetype loAt, hiAt;
                extremes(s, e, lo, loAt, hi, hiAt);
                // No finite value in this column: a single NaN point breaks the line here instead
                // of joining the columns on either side.
                if (!(lo <= hi)) {
                    points.append(QCPGraphData(double(s), gapValue));
                    continue;
                }
                // First and last record as they are, so the line between columns is
                // the one through every record; lowest and highest in between, in
                // record order. Ends on block edges come from the pyramid, and the
                // extremes are their own values: such a column reads no record.
                const qsizetype inner[2] = {std::min(loAt, hiAt), std::max(loAt, hiAt)};
                // Puts each extreme's value with its index after the sort by index. With loAt = 40
                // and hiAt = 12, inner is {12, 40} and the values are {hi, lo}. If both are the
                // same record, the second entry is skipped below.
                const double innerValue[2] = {inner[0] == loAt ? lo : hi, inner[1] == hiAt ? hi : lo};
                double firstValue, lastValue, unused;
                // A block that starts at s has the column's first record as its own first.
                const bool firstKnown = s % block == 0 && m_pyramid.blockEnds(s / block, firstValue, unused);
                // The end e is exclusive, so the block before it holds record e - 1 as its last.
                // An end inside a block, as at the end of most tables, is read from the record
                // instead.
                const bool lastKnown = e % block == 0 && m_pyramid.blockEnds(e / block - 1, unused, lastValue);
                // The first and last records are added only where they are not themselves an
                // extreme. That avoids duplicate keys and keeps the column's points strictly
                // ascending.
                if (inner[0] > s)
                    points.append(QCPGraphData(double(s), firstKnown ? firstValue : at(s)));
                points.append(QCPGraphData(double(inner[0]), innerValue[0]));
                if (inner[1] != inner[0])
                    points.append(QCPGraphData(double(inner[1]), innerValue[1]));
                if (e - 1 > inner[1])
                    points.append(QCPGraphData(double(e - 1), lastKnown ? lastValue : at(e - 1)));
            }
        }
    }
    // The true promises QCustomPlot that the points are sorted by key, so it does not sort them;
    // points added out of order above would break its lookups.
    graph->data()->set(points, true);
    // A capture that grows gives back what a view read: looking back over hours of
    // records must not gather them in memory view by view.
    if (const MappedFile *file = m_table.file(); file && file->isStream() && n > 0) {
        const QCPRange view = graph->keyAxis()->range();
        const qsizetype a = qsizetype(std::clamp(std::floor(view.lower) - 1, 0.0, double(n)));
        const qsizetype b = qsizetype(std::clamp(std::ceil(view.upper) + 2, 0.0, double(n)));
        m_table.release(a, b - a);
    }
}

// ---------------------------------------------------------------------------

TrajectoryCurve::TrajectoryCurve(QCPCurve *curve)
    : LodSeries(curve),
      m_layer(new TrajectoryLayer(curve->keyAxis(), curve->valueAxis(), curve->pen().color()))
{
}

// Takes the bounds from the sampled records, in degrees. The offsets and m_onlyValid must be set
// first, as they decide what is read and which records count.
void TrajectoryCurve::setBoundsFrom(const PreviewSample &sample)
{
    double kLo = inf, kHi = -inf, vLo = inf, vHi = -inf;
    sample.forEach(0, m_table.size(), [&](qsizetype i) {
        const float lon = m_table.raw<float>(i, m_lonOffset);
        const float lat = m_table.raw<float>(i, m_latOffset);
        if (m_onlyValid && !gps::hasPosition(lon, lat))
            return;
        // A record counts only if both coordinates are finite, since half a position cannot be
        // drawn.
        if (std::isfinite(lon) && std::isfinite(lat)) {
            kLo = std::min(kLo, double(lon));
            kHi = std::max(kHi, double(lon));
            vLo = std::min(vLo, double(lat));
            vHi = std::max(vHi, double(lat));
        }
    });
    // With no usable record, kLo is still +inf and kHi -inf, so there are no bounds.
    m_hasBounds = kLo <= kHi;
    m_keyBounds = QCPRange(kLo, kHi);
    m_valueBounds = QCPRange(vLo, vHi);
}

// Chooses between three ways in. Detail that is absent or covers another number of records means a
// sample; detail for the very records now shown as a sample completes that track in place;
// anything else starts or extends a track with full detail.
void TrajectoryCurve::setSource(const RecordTable &table, int lonField, int latField, const TrackDetail *detail)
{
    if (!detail || detail->lon.records() != table.size()) {
        setSample(table, lonField, latField);
    } else if (m_track && m_awaitingPyramids && m_track->table.size() == table.size()
               && m_track->table.file() == table.file() && m_track->table.sameMemory(table)
               && m_lonOffset == table.layout().fields().at(lonField).offset) {
        setPyramids(*detail); // the records drawn from a sample so far
    } else {
        setGrowing(table, lonField, latField, *detail);
    }
}

// Starts afresh from the table alone. The old track is dropped from the layer first, so an empty
// table or a short curve leaves no raster behind. It rebuilds at once and also stays dirty, so the
// next layout repeats the work with the final ranges and size.
void TrajectoryCurve::setSample(const RecordTable &table, int lonField, int latField)
{
    m_table = (lonField >= 0 && latField >= 0) ? table : RecordTable();
    m_lonField = lonField;
    m_latField = latField;
    m_hasBounds = false;
    m_pointCount = 0;
    m_track.reset();
    m_awaitingPyramids = false;
    m_layer->setTrack(nullptr);
    const qsizetype n = m_table.size();
    if (n > 0) {
        m_lonOffset = table.layout().fields().at(lonField).offset;
        m_latOffset = table.layout().fields().at(latField).offset;
        // A long track is looked at through a sample until its pyramids come.
        // Colours need the raster's means whatever the length.
        const bool raster = n > CURVE_LIMIT || m_colorField >= 0;
        const PreviewSample sample = n > CURVE_LIMIT ? PreviewSample::of(n, previewSamples) : PreviewSample();
        qsizetype valid = 0;
        sample.forEach(0, n, [&](qsizetype i) {
            if (gps::hasPosition(m_table.raw<float>(i, m_lonOffset), m_table.raw<float>(i, m_latOffset)))
                ++valid;
        });
        // For a long track this is judged from the sample alone. The detail may later say
        // otherwise, which setPyramids checks for.
        m_onlyValid = valid > 0;
        m_pointCount = raster ? -1 : (m_onlyValid ? valid : n);
        setBoundsFrom(sample);
        if (raster) {
            auto track = std::make_shared<TrackSource>();
            track->table = m_table;
            track->lonOffset = m_lonOffset;
            track->latOffset = m_latOffset;
            track->onlyValid = m_onlyValid;
            dress(*track);
            m_track = track;
            m_layer->setTrack(m_track);
        }
        m_awaitingPyramids = n > CURVE_LIMIT;
    }
    markDirty();
    rebuild();
}

// Completes a track shown from a sample. It needs m_track to be set, which setSource has checked
// before calling.
void TrajectoryCurve::setPyramids(const TrackDetail &detail)
{
    const MinMaxPyramid &lon = detail.lon, &lat = detail.lat;
    const bool onlyValid = detail.onlyValid;
    // Compared before m_onlyValid is overwritten. If the sample misjudged whether any record has a
    // position, other records are to be drawn now and the image shown no longer fits.
    const bool sameRecords = onlyValid == m_onlyValid;
    m_onlyValid = onlyValid;
    double kLo, kHi, vLo, vHi;
    m_hasBounds = lon.bounds(kLo, kHi) && lat.bounds(vLo, vHi);
    if (m_hasBounds) {
        m_keyBounds = QCPRange(kLo, kHi);
        m_valueBounds = QCPRange(vLo, vHi);
    }
    m_awaitingPyramids = false;
    // Works on a copy because the layer shares the current track, which is held as const. The new
    // bounds have to be stored before dress() is called, as it makes the latitude table from them.
    auto track = std::make_shared<TrackSource>(*m_track);
    track->onlyValid = onlyValid;
    dress(*track);
    track->lon = lon;
    track->lat = lat;
    m_track = track;
    // The same records drawn: the image of the current view stays right.
    m_layer->setTrack(m_track, sameRecords);
    markDirty();
    rebuild();
}

// Takes a table together with its full detail, whether it is the first track or a longer state of
// the last one. Unlike setSample it does not rebuild: the next layout does.
void TrajectoryCurve::setGrowing(const RecordTable &table, int lonField, int latField, const TrackDetail &detail)
{
    if (table.size() <= CURVE_LIMIT || lonField < 0 || latField < 0) {
        setSample(table, lonField, latField); // short: drawn as a curve, as any table
        return;
    }
    const MinMaxPyramid &lon = detail.lon, &lat = detail.lat;
    const bool onlyValid = detail.onlyValid;
    m_table = table;
    m_lonField = lonField;
    m_latField = latField;
    m_lonOffset = table.layout().fields().at(lonField).offset;
    m_latOffset = table.layout().fields().at(latField).offset;
    m_onlyValid = onlyValid;
    m_pointCount = -1;
    double kLo, kHi, vLo, vHi;
    m_hasBounds = lon.bounds(kLo, kHi) && lat.bounds(vLo, vHi);
    if (m_hasBounds) {
        m_keyBounds = QCPRange(kLo, kHi);
        m_valueBounds = QCPRange(vLo, vHi);
    }
    auto track = std::make_shared<TrackSource>();
    track->table = m_table;
    track->lonOffset = m_lonOffset;
    track->latOffset = m_latOffset;
    track->onlyValid = onlyValid;
    dress(*track);
    track->lon = lon;
    track->lat = lat;
    track->stream = detail.stream;
    track->strided = detail.strided;
    // Must be read before m_track is replaced below. An earlier track lets the layer carry on from
    // what it has; without one there is nothing to extend.
    const bool grown = bool(m_track);
    m_track = track;
    m_awaitingPyramids = false;
    if (grown)
        m_layer->growTrack(m_track);
    else
        m_layer->setTrack(m_track);
    markDirty();
}

// Stored bounds are in degrees and are projected here, so switching the projection needs no new
// pass over the records.
bool TrajectoryCurve::bounds(QCPRange &keys, QCPRange &values) const
{
    if (!m_hasBounds)
        return false;
    keys = m_keyBounds;
    values = m_valueBounds;
    if (m_mercator) {
        // Both projections increase with the angle, so the lower and upper ends stay in order.
        keys = QCPRange(webmercator::x(keys.lower), webmercator::x(keys.upper));
        values = QCPRange(webmercator::y(values.lower), webmercator::y(values.upper));
        // One place, or a few close together, is shown with some ground around it.
        constexpr double least = 200; // metres
        // A track 50 m wide centred on 1000 becomes 900 to 1100. A single point would otherwise
        // give a range of size zero, which an axis cannot show.
        if (keys.size() < least)
            keys = QCPRange(keys.center() - least / 2, keys.center() + least / 2);
        if (values.size() < least)
            values = QCPRange(values.center() - least / 2, values.center() + least / 2);
    }
    return true;
}

// Copies the curve's projection and colour settings into a track source. m_valueBounds and
// m_hasBounds must already be those of the track. Although const, it may replace the cached
// latitude table, which is why that member is mutable.
void TrajectoryCurve::dress(TrackSource &track) const
{
    track.mercator = m_mercator;
    // The latitudes' table is made once for the track's bounds, and kept while they hold.
    const float lo = float(m_valueBounds.lower), hi = float(m_valueBounds.upper);
    // A growing track calls this for each new state; the table is remade only once the latitudes
    // go beyond those it covers.
    if (m_mercator && m_hasBounds && !(m_latitudes && m_latitudes->covers(lo, hi)))
        m_latitudes = webmercator::LatitudeTable::make(lo, hi);
    track.latitudes = m_mercator ? m_latitudes : nullptr;
    track.colorField = m_colorField;
    track.colorTimeFirst = m_colorTimeFirst;
    track.colorLo = m_colorLo;
    track.colorHi = m_colorHi;
}

// Applies a change of projection or colour. A short table goes through setSample again, since the
// colour field decides whether it is a curve or a raster at all. A long one keeps its pyramids and
// gets a new track source with the new settings.
void TrajectoryCurve::redress()
{
    if (m_table.size() > 0 && m_table.size() <= CURVE_LIMIT) {
        setSample(m_table, m_lonField, m_latField); // a curve, or a raster for colours
        return;
    }
    if (m_track) {
        auto track = std::make_shared<TrackSource>(*m_track);
        dress(*track);
        m_track = track;
        m_layer->setTrack(m_track);
    }
    markDirty();
}

void TrajectoryCurve::setMercator(bool mercator)
{
    if (m_mercator == mercator)
        return;
    m_mercator = mercator;
    redress();
}

void TrajectoryCurve::setColorBy(int field, double lo, double hi, int timeFirst)
{
    // Setting the same colours again must not discard the picture and start a new raster.
    if (m_colorField == field && m_colorLo == lo && m_colorHi == hi && m_colorTimeFirst == timeFirst)
        return;
    m_colorField = field;
    m_colorTimeFirst = timeFirst;
    m_colorLo = lo;
    m_colorHi = hi;
    redress();
}

// Without a track the curve was made from the whole table, so only a raster can lag behind the
// view.
bool TrajectoryCurve::isUpToDate() const
{
    return !m_track || m_layer->isUpToDate();
}

// Offsets are divided by the half-axes, which turns the ellipse into a unit circle: with dLon =
// 0.002, a record 0.001 away has u = 0.5. The test at the top also turns away NaN half-axes, as a
// NaN is not greater than zero.
qsizetype TrajectoryCurve::nearestRecord(double lon, double lat, double dLon, double dLat) const
{
    const qsizetype n = m_table.size();
    if (n == 0 || !(dLon > 0) || !(dLat > 0))
        return -1;
    qsizetype best = -1;
    double bestDistance = 1; // inside the ellipse
    auto scan = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const float x = m_table.raw<float>(i, m_lonOffset), y = m_table.raw<float>(i, m_latOffset);
            if (m_onlyValid && !gps::hasPosition(x, y))
                continue;
            const double u = (double(x) - lon) / dLon, v = (double(y) - lat) / dLat;
            const double d = u * u + v * v; // NaN never wins
            // Starting from 1 keeps records outside the ellipse out. With <=, a record exactly on
            // its edge counts, and of equally near ones the last in the table wins.
            if (d <= bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
    };
    if (m_track && !m_track->lon.isEmpty() && !m_track->lat.isEmpty()) {
        const qsizetype base = MinMaxPyramid::BASE_BLOCK;
        // Each lowest-level block is a run of BASE_BLOCK records. Those whose lon/lat box misses
        // the box around the ellipse are passed over without reading their records; the last block
        // may be partial, hence the min with n.
        for (qsizetype b = 0; b < m_track->lon.blockCount(0); ++b) {
            double lonLo, lonHi, latLo, latHi;
            if (!m_track->lon.block(0, b, lonLo, lonHi) || !m_track->lat.block(0, b, latLo, latHi))
                continue;
            if (lonHi < lon - dLon || lonLo > lon + dLon || latHi < lat - dLat || latLo > lat + dLat)
                continue;
            scan(b * base, std::min(n, (b + 1) * base));
        }
    } else if (n <= SCAN_LIMIT) {
        // Without pyramids the records are read one by one, but only up to SCAN_LIMIT (1,048,576).
        // Above that the answer is -1 until the pyramids come.
        scan(0, n);
    }
    return best;
}

// Either feeds the raster layer or fills the curve, never both: with a track the curve's own
// points are emptied and the function returns before the loop.
void TrajectoryCurve::rebuild()
{
    auto *curve = static_cast<QCPCurve *>(m_plottable);
    QVector<QCPCurveData> points;
    const qsizetype n = m_table.size();
    if (m_track) {
        curve->data()->set(points, true);
        // The first picture of a long track comes from a sample at once; every record
        // follows from the worker once the pyramids are there (without them, the worker
        // would read the whole file beside their build, for a view that the full
        // bounds then change).
        if (!m_layer->isUpToDate() && m_layer->currentView().size.isValid()) {
            const RasterView view = m_layer->currentView();
            // Until every record can be drawn, each view gets a sample of its own; not a
            // capture that grows, whose pyramids are always there and whose sample would
            // fault its pages in on this thread.
            const bool growing = m_table.file() && m_table.file()->isStream();
            // A preview is painted here, on the calling thread, if there is no image at all, or if
            // full detail is still awaited and the image belongs to another view. Once pyramids
            // are there, the old image stays up until the worker's arrives.
            if (!growing && (!m_layer->hasImage() || (m_awaitingPyramids && !(m_layer->imageView() == view)))) {
                // The sample is set on a copy, so that the shared track still stands for every
                // record when the worker draws it.
                TrackSource preview = *m_track;
                preview.sample = PreviewSample::of(n, previewSamples);
                if (std::optional<QImage> image = rasterizeTrack(preview, view, curve->pen().color()))
                    m_layer->showImage(view, *image);
            }
            if (!m_awaitingPyramids)
                m_layer->requestCurrentView();
        }
        return;
    }
    if (n > 0) {
        const QCPRange kr = curve->keyAxis()->range();
        const QCPRange vr = curve->valueAxis()->range();
        const QRect rect = curve->keyAxis()->axisRect()->rect();
        // Pixels per axis unit, used to find the pixel a point falls in. Thinning therefore holds
        // for this view only and is redone when the range or size changes.
        const double sx = rect.width() / kr.size();
        const double sy = rect.height() / vr.size();
        // Pixel cells beyond this distance are all far off-screen; clamping keeps the
        // cast defined and still tells near points apart.
        static constexpr double far = 1e9;
        auto cell = [](double v) { return qint64(std::floor(std::clamp(v, -far, far))); };
        // No clamped cell can equal this minimum, so the first point is always kept.
        qint64 prevX = std::numeric_limits<qint64>::min(), prevY = prevX;
        bool prevGap = false;
        // The curve parameter, raised by one per point added. It keeps the points in record order
        // even where the track doubles back, and makes them sorted as set() is told at the end.
        double t = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const float lon = m_table.raw<float>(i, m_lonOffset);
            const float lat = m_table.raw<float>(i, m_latOffset);
            if (m_onlyValid && !gps::hasPosition(lon, lat))
                continue;
            if (!std::isfinite(lon) || !std::isfinite(lat)) {
                // A run of non-finite records yields one NaN point. Resetting prevX makes sure the
                // next good record is added, even if it falls in the same pixel as the last one
                // before the gap.
                if (!prevGap)
                    points.append(QCPCurveData(t++, gapValue, gapValue));
                prevGap = true;
                prevX = std::numeric_limits<qint64>::min();
                continue;
            }
            const double key = m_mercator ? webmercator::x(lon) : lon, value = m_mercator ? webmercator::y(lat) : lat;
            const qint64 x = cell((key - kr.lower) * sx);
            const qint64 y = cell((value - vr.lower) * sy);
            // Only consecutive points in one pixel are merged, the first being kept. At 50 px per
            // unit and a lower bound of 0, keys 1.001 and 1.015 both fall in column 50, while 1.03
            // falls in 51. A later return to the same pixel is still drawn.
            if (x == prevX && y == prevY)
                continue;
            prevX = x;
            prevY = y;
            prevGap = false;
            points.append(QCPCurveData(t++, key, value));
        }
    }
    curve->data()->set(points, true);
}
