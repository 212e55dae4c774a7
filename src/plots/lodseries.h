#pragma once

#include "maps/webmercator.h"
#include "records/minmaxpyramid.h"
#include "analysis/previewsample.h"
#include "records/recordtable.h"
#include "records/strideposition.h"

#include <QObject>
#include <QSize>

#include <qcustomplot.h>

#include <memory>

class TrajectoryLayer;
struct TrackSource;

// The level of detail of a track: pyramids of longitude and latitude over the records
// with a position (onlyValid), or over all when none has one; stream (see TrackSource)
// tells one growing track from another; strided, where there are, the positions of
// every StridePositions::STRIDE-th record.
struct TrackDetail
{
    MinMaxPyramid lon, lat;
    bool onlyValid = false;
    quint64 stream = 0;
    std::shared_ptr<const StridePositions> strided;
};

// A plottable whose points come from a RecordTable and are cut down to what the
// pixels can show, recomputed whenever the view or the panel size changes. Drawing
// then costs in proportion to the panel's pixels, not to the number of records,
// and memory stays at the records themselves. Lives as a child of its plottable.
class LodSeries : public QObject
{
    Q_OBJECT

public:
    // Bounds of all source data (not only of what is drawn now); false when there is none.
    virtual bool bounds(QCPRange &keys, QCPRange &values) const = 0;
    // True when what is drawn for the current view is the full detail (not a preview
    // from a sample of the records, nor an image of an earlier view).
    virtual bool isUpToDate() const = 0;
    // The LodSeries driving a plottable, or nullptr.
    static LodSeries *of(QCPAbstractPlottable *plottable);

    // Tables up to this many records are read whole when no pyramid is there yet;
    // larger ones show a preview from a sample until their pyramid comes.
    static constexpr qsizetype SCAN_LIMIT = qsizetype(1) << 20;

protected:
    explicit LodSeries(QCPAbstractPlottable *plottable);
    void markDirty() { m_dirty = true; }
    virtual void rebuild() = 0;

    QCPAbstractPlottable *m_plottable;

private:
    void onLayout();

    bool m_dirty = true;
    QCPRange m_lastKeys;
    QCPRange m_lastValues;
    QSize m_lastSize;
};

// A line of one field against the record index. Each pixel column is cut down to at
// most four points: the first and the last record of the column and its lowest and
// highest value at their own index, so every extreme is still drawn where it is and the
// line runs on between columns as it would through every record. Extremes come from a min/max pyramid when there
// is one; without, from the records (small tables) or a sample (a preview of a large
// one). Non-finite values leave a gap.
class DecimatedGraph : public LodSeries
{
    Q_OBJECT

public:
    explicit DecimatedGraph(QCPGraph *graph);
    // The field of table; with the pyramid of the field over all of its records, full
    // detail at once and nothing read here (drawn anew at the next replot), else from
    // the records or a sample until the pyramid comes.
    void setSource(const RecordTable &table, int field, const MinMaxPyramid *pyramid = nullptr);

    bool bounds(QCPRange &keys, QCPRange &values) const override;
    bool isUpToDate() const override { return !m_preview; }

protected:
    void rebuild() override;

private:
    double at(qsizetype i) const; // non-finite as NaN
    void takePyramid(const MinMaxPyramid &pyramid);
    void extremes(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const;

    RecordTable m_table;
    FieldType m_type = FieldType::F32;
    int m_offset = 0;
    MinMaxPyramid m_pyramid;
    PreviewSample m_sample; // the records a preview looks at
    bool m_preview = false;
    QCPRange m_valueBounds;
    bool m_hasValues = false;
};

// A parametric longitude/latitude curve in record order. Records whose longitude and
// latitude are both non-zero are drawn; when there is none, all are. A short track is
// drawn as a curve, consecutive points on one pixel merged; a long one is rasterized
// for the view on a worker thread (TrajectoryLayer), first from a sample and then from
// every record, with per-block bounding boxes once the pyramids are there.
class TrajectoryCurve : public LodSeries
{
    Q_OBJECT

public:
    // Tracks of more records than this are rasterized.
    static constexpr qsizetype CURVE_LIMIT = 50000;

    explicit TrajectoryCurve(QCPCurve *curve);
    // Without detail, a long track shows a sample of its records, drawn anew for each
    // view, until the detail comes: every record is drawn only with it, when blocks can
    // be passed over (a build that was stopped leaves the samples, as for the other
    // curves). With the detail over all of table's records, a long track is rasterized
    // from every record at once, the last picture shown until the new one comes; where
    // the stream is the last one's, only the new records are painted onto a raster of
    // the same view.
    void setSource(const RecordTable &table, int lonField, int latField, const TrackDetail *detail = nullptr);
    // The number of records drawn before thinning (valid ones, or all when none is
    // valid); -1 for a rasterized track, which does not count them.
    qsizetype pointCount() const { return m_pointCount; }
    bool isRasterized() const { return bool(m_track); }
    // The drawn record nearest to (lon, lat) within the ellipse of half-axes dLon, dLat,
    // or -1. Long tracks are searched only in blocks whose box comes near, once their
    // pyramids are there (before that, -1).
    qsizetype nearestRecord(double lon, double lat, double dLon, double dLat) const;
    TrajectoryLayer *layer() const { return m_layer; }
    // Drawn in Web Mercator metres (over a base map) rather than in degrees; nearestRecord
    // still takes degrees.
    void setMercator(bool mercator);
    bool isMercator() const { return m_mercator; }
    // Coloured by a field of the records from lo to hi (see TrackSource::colorField);
    // field < 0: one colour.
    // timeFirst >= 0: field holds times of day (see TrackSource::colorTimeFirst).
    void setColorBy(int field, double lo, double hi, int timeFirst = -1);
    int colorField() const { return m_colorField; }

    bool bounds(QCPRange &keys, QCPRange &values) const override;
    bool isUpToDate() const override;

protected:
    void rebuild() override;

private:
    void setSample(const RecordTable &table, int lonField, int latField);
    void setPyramids(const TrackDetail &detail);
    void setGrowing(const RecordTable &table, int lonField, int latField, const TrackDetail &detail);
    void setBoundsFrom(const PreviewSample &sample);

    RecordTable m_table;
    int m_lonOffset = 0;
    int m_latOffset = 0;
    bool m_onlyValid = false;
    qsizetype m_pointCount = 0;
    QCPRange m_keyBounds, m_valueBounds;
    bool m_hasBounds = false;
    TrajectoryLayer *m_layer = nullptr;
    std::shared_ptr<const TrackSource> m_track;
    bool m_awaitingPyramids = false;
    bool m_mercator = false;
    int m_colorField = -1;
    int m_colorTimeFirst = -1;
    double m_colorLo = 0, m_colorHi = 1;
    int m_lonField = -1, m_latField = -1;
    mutable std::shared_ptr<const webmercator::LatitudeTable> m_latitudes;
    void dress(TrackSource &track) const;
    void redress();
};
