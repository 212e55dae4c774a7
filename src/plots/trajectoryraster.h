#pragma once

#include "maps/webmercator.h"
#include "records/minmaxpyramid.h"
#include "analysis/previewsample.h"
#include "records/recordtable.h"
#include "records/strideposition.h"

#include <QImage>
#include <QSize>

#include <qcustomplot.h>

#include <atomic>
#include <optional>

// A longitude/latitude track, as the raster needs it: the records, where the two
// fields are, whether only records with a position count, and per-block bounding boxes
// (pyramids of the counted records) to skip what the view does not show.
struct TrackSource
{
    RecordTable table;
    int lonOffset = 0;
    int latOffset = 0;
    bool onlyValid = false;
    MinMaxPyramid lon, lat; // may be empty: then every record is looked at
    PreviewSample sample;   // all records, or a quick preview's sample of them
    // Not 0: the records of one growing stream (a reception), where each track of the
    // same stream begins with all the records of every earlier one.
    quint64 stream = 0;
    // May be null: the positions of every StridePositions::STRIDE-th record, the same
    // as the records', in memory (what is painted first then reads no records).
    std::shared_ptr<const StridePositions> strided;
    // Drawn in Web Mercator metres (over a base map) rather than in degrees; latitudes
    // may then be looked up in a table (see webmercator::LatitudeTable).
    bool mercator = false;
    std::shared_ptr<const webmercator::LatitudeTable> latitudes;
    double keyOf(double lon) const { return mercator ? webmercator::x(lon) : lon; }
    double valueOf(double lat) const
    {
        if (!mercator)
            return lat;
        const float stored = float(lat);
        return latitudes && double(stored) == lat ? latitudes->y(stored) : webmercator::y(lat);
    }
    // The same for a latitude as stored.
    double valueOfStored(float lat) const { return !mercator ? lat : latitudes ? latitudes->y(lat) : webmercator::y(lat); }
    // Coloured by a field of the records: each pixel within 2 px of records (as far as
    // their discs reach) shows the mean of the field over the records on the 5 x 5
    // pixels around it (so the picture does not depend on the order of drawing), through
    // viridis from colorLo to colorHi; the line between records far apart stays grey.
    // colorField < 0: one colour.
    int colorField = -1;
    double colorLo = 0, colorHi = 1;
    // >= 0: colorField holds times of day (gps_time), coloured as the seconds since this
    // one (the first record's, in seconds since midnight), going on past midnight.
    int colorTimeFirst = -1;
};

// The grey of a coloured track's line.
inline const QColor TRACK_UNDER_COLOURS(170, 170, 170);

// The part of the plane a raster shows and its size in pixels.
struct RasterView
{
    QCPRange keys, values;
    QSize size;
    friend bool operator==(const RasterView &a, const RasterView &b)
    {
        return a.keys == b.keys && a.values == b.values && a.size == b.size;
    }
};

// Paints into an image what a 2 px line through the track's points plus a 3 px disc at
// every point would paint, non-antialiased: each pixel whose centre lies within the
// line's width (square caps included), and each within 2 px of a point. Blocks of
// records whose bounding box lies outside the view, or whose pixels are all painted
// already (by a sample of the discs, painted first), are passed over, so the time
// follows what is visible rather than the number of records. The picture does not
// depend on which blocks were passed over. Returns nothing when *generation moved past
// mine before it finished.
std::optional<QImage> rasterizeTrack(const TrackSource &track, const RasterView &view, const QColor &color,
                                     const std::atomic<quint64> *generation = nullptr, quint64 mine = 0,
                                     int threads = 2);

// The raster of the track for view from the raster of its first `from` records in the
// same view (image): only the records since are painted onto it. Returns nothing when
// *generation moved past mine before it finished.
std::optional<QImage> grownRaster(const TrackSource &track, const QImage &image, const RasterView &view, qsizetype from,
                                  const QColor &color, const std::atomic<quint64> *generation = nullptr, quint64 mine = 0);

// True when `to` shows the same scale and size as `from`, moved by whole pixels with
// something in common: then shift is how far the picture moves (x left, y down).
bool wholePixelShift(const RasterView &from, const RasterView &to, QPoint &shift);

// The raster of `to` from the raster of `from` (image), moved by whole pixels (see
// wholePixelShift): only the strips that come into view are rasterized, so dragging
// a long track costs what comes into view rather than every record. Returns nothing
// when *generation moved past mine before it finished.
std::optional<QImage> shiftedRaster(const TrackSource &track, const QImage &image, const RasterView &to,
                                    QPoint shift, const QColor &color,
                                    const std::atomic<quint64> *generation = nullptr, quint64 mine = 0);
