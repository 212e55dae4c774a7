#include "plots/trajectoryraster.h"

#include "maps/webmercator.h"
#include "plots/colourmap.h"
#include "plots/discstamps.h"
#include "records/onthreads.h"
#include "plots/rastercanvas.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace {

using raster::Canvas;
using raster::DiscStamps;
using raster::pad;

constexpr double far = 1e9; // coordinates are clamped to this, far outside any image
constexpr double fixedOne = 4294967296.0; // 1.0 in 32.32 fixed point

// floor and ceil for values well within int's range, without calls into libm on the
// hot path. Exact: no sum that could round up to the next integer.
inline int floorNear(double v)
{
    const int t = int(v);
    return t - (v < double(t));
}
inline int ceilNear(double v)
{
    const int f = floorNear(v);
    return f + (double(f) < v);
}

// What a segment paints (the pixels whose centre lies in its 2 px wide rectangle) lies
// within 1 px of the segment, and its square caps reach sqrt(2) px past its ends at
// their corners: less than the discs of its ends reach.
constexpr double discReach = 2.0 - DiscStamps::slack; // every pixel this near is painted

// A segment no longer than this (squared, in pixels) paints nothing that the discs of
// its two ends do not: a pixel of it is within sqrt((L/2)^2 + 1) of the nearer end.
constexpr double coveredBelow2 = 4 * (discReach * discReach - 1);

// Nor does one no longer than this paint anything that the discs of its ends and of
// its middle do not: a pixel of it lies within L/4 along it and 1 px across of one of
// the three, so within sqrt((L/4)^2 + 1), which the 0.9 keeps below discReach with
// room for the rounding of the stroke's fixed-point rows. Where the disc around its
// middle is painted already, the stroke can be left out. On a dense track that is
// nearly always so, and the check costs a fraction of the stroke.
constexpr double maybeCoveredBelow2 = 16 * (discReach * discReach - 1) * 0.9;

// Walks a track's records and paints each point's disc and each segment's line.
class Painter
{
public:
    Painter(const TrackSource &track, const RasterView &view, Canvas &canvas)
        : m_track(track), m_canvas(canvas),
          m_kl(view.keys.lower), m_vu(view.values.upper),
          m_sx(view.size.width() / view.keys.size()), m_sy(view.size.height() / view.values.size()),
          m_recordSize(track.table.layout().size()),
          m_lon(track.table.columnAt(track.lonOffset)), m_lat(track.table.columnAt(track.latOffset)),
          // A growing capture is read a chunk at a time into a buffer: mapping its pages
          // in and giving them back on every pass over hours of records costs several
          // times the copy, and holding them would hold all of them in memory.
          m_windowed(track.table.file() && track.table.file()->isStream()),
          // The pyramids' block ends are the track's records when they count the same ones:
          // for a capture read through a buffer, that spares a read for each block end.
          // (Records in memory are quicker to look at than four arrays of block ends.)
          m_blockEnds(m_windowed && !track.lon.isEmpty() && !track.lat.isEmpty()
                      && track.lon.covers(track.lonOffset, track.onlyValid ? track.lonOffset : -1, track.onlyValid ? track.latOffset : -1)
                      && track.lat.covers(track.latOffset, track.onlyValid ? track.lonOffset : -1, track.onlyValid ? track.latOffset : -1))
    {
    }

    bool havePrev() const { return m_havePrev; }
    // Within the image or the margin a disc there reaches into.
    bool nearImage(double x, double y) const
    {
        return x >= -2 && y >= -2 && x < m_canvas.width() + 2 && y < m_canvas.height() + 2;
    }
    qsizetype pixels() const { return qsizetype(m_canvas.width()) * m_canvas.height(); }
    QPointF prev() const { return {m_px, m_py}; }

    // Positions are floats as stored, or a pyramid's bounds of them.
    double toX(double lon) const { return std::clamp((m_track.keyOf(lon) - m_kl) * m_sx, -far, far); }
    double toY(double lat) const { return std::clamp((m_vu - m_track.valueOf(lat)) * m_sy, -far, far); }

    // Does record i count, and where is it: false for records left out; a non-finite
    // position sets finite to false (a gap in the line).
    // few: only a few records around i are read (the ends of a block passed over),
    // not the stretch a buffered reader fills.
    bool locate(qsizetype i, double &x, double &y, bool &finite, bool few = false) const
    {
        float lon, lat;
        position(i, few, lon, lat);
        if (m_track.onlyValid && !gps::hasPosition(lon, lat))
            return false;
        finite = std::isfinite(lon) && std::isfinite(lat);
        x = toX(lon);
        y = toY(lat);
        return true;
    }

    void record(qsizetype i)
    {
        double x, y;
        bool finite;
        if (!locate(i, x, y, finite))
            return;
        if (!finite) {
            m_havePrev = false;
            return;
        }
        point(x, y);
    }

    void point(double x, double y)
    {
        const bool inside = nearImage(x, y);
        const qint64 ix = inside ? floorNear(x) : qint64(std::floor(x)), iy = inside ? floorNear(y) : qint64(std::floor(y));
        if (m_havePrev)
            lineTo(x, y, inside);
        if (inside) {
            stamp(x, y, int(ix), int(iy));
        } else if (ix > -4 && iy > -4 && ix < m_canvas.width() + 4 && iy < m_canvas.height() + 4) {
            const DiscStamps::Row *rows = m_discs.at(x, y, int(ix), int(iy));
            for (int dy = -2; dy <= 2; ++dy) {
                quint8 bytes[5];
                std::memcpy(bytes, &rows[dy + 2].left, 4);
                bytes[4] = rows[dy + 2].right;
                for (int dx = -2; dx <= 2; ++dx)
                    if (bytes[dx + 2])
                        m_canvas.setChecked(int(ix) + dx, int(iy) + dy);
            }
        }
        m_px = x;
        m_py = y;
        m_inside = inside;
        m_havePrev = true;
    }

    void gap() { m_havePrev = false; }

    // The disc of record i alone, where it lies on the image: part of what the track
    // paints, painted ahead so that stretches of records it covers can be passed over.
    void discOnly(qsizetype i)
    {
        float lon, lat;
        position(i, false, lon, lat);
        discAt(lon, lat);
    }
    // The same for a record whose position is known: lon, lat as stored.
    void discAt(float lon, float lat)
    {
        if ((m_track.onlyValid && !gps::hasPosition(lon, lat)) || !std::isfinite(lon) || !std::isfinite(lat))
            return;
        const double x = toX(lon), y = toY(lat);
        if (nearImage(x, y))
            stamp(x, y, floorNear(x), floorNear(y));
    }

    // True when every pixel of the image that records within a box could paint is
    // painted already: then the box's records can be passed over, and the picture is
    // the same whatever was painted before. A disc paints the pixels whose centre lies
    // within 2 px of its stamp's centre, and the stamps of the box's records are centred
    // within the stamp centres of its corners; their lines reach less far. Taking the
    // stamps' centres (not the box itself grown by the stamps' slack) matters: the edge
    // of a dense band is painted by the stamps of its outermost records, and a box that
    // reached a fraction further would never be found covered there.
    bool covered(double lonLo, double lonHi, double latLo, double latHi) const
    {
        constexpr double reach = 2.0 + 1e-6;
        auto first = [](double v) {
            return int(std::clamp(std::ceil(DiscStamps::centre(v) - reach - 0.5), 0.0, 1e6));
        };
        auto last = [](double v, int size) {
            return int(std::clamp(std::floor(DiscStamps::centre(v) + reach - 0.5), -1.0, size - 1.0));
        };
        const int c0 = first(toX(lonLo)), c1 = last(toX(lonHi), m_canvas.width());
        const int r0 = first(toY(latHi)), r1 = last(toY(latLo), m_canvas.height());
        for (int r = r0; r <= r1; ++r)
            if (c0 <= c1 && std::memchr(m_canvas.row(r) + c0, 0, size_t(c1 - c0 + 1)))
                return false;
        return true;
    }

    // Strokes the short segments put off, unless the pixels around them are painted
    // already. Where a track is dense, they nearly always are once the discs around them
    // have been painted; a stroke costs several times the check.
    void flush()
    {
        for (size_t i = 0; i < m_deferredCount; ++i) {
            const Deferred &d = m_deferred[i];
            const double mx = (d.x0 + d.x1) * 0.5, my = (d.y0 + d.y1) * 0.5;
            if (!painted(mx, my))
                stroke(d.x0, d.y0, d.x1, d.y1);
        }
        m_deferredCount = 0;
    }
    void moveTo(double x, double y)
    {
        m_px = x;
        m_py = y;
        m_inside = nearImage(x, y);
        m_havePrev = true;
    }

    // The records [a, b) paint nothing new: they lie off the view or on pixels painted
    // already (see covered). Still, the line runs into their first point and on from
    // their last. Their discs are painted as far as they reach the image, so the line in
    // is drawn as between records: the same pixels whichever blocks were passed over.
    void skip(qsizetype a, qsizetype b)
    {
        double x, y;
        bool finite;
        // Where the first and the last record of whole blocks both count and lie at a
        // finite position, their pyramids hold them: nothing is read.
        const qsizetype base = MinMaxPyramid::BASE_BLOCK;
        double lon0, lat0, lon1, lat1, unused;
        if (m_blockEnds && a % base == 0 && b % base == 0 && b > a && m_track.lon.blockEnds(a / base, lon0, unused)
            && m_track.lat.blockEnds(a / base, lat0, unused) && m_track.lon.blockEnds(b / base - 1, unused, lon1)
            && m_track.lat.blockEnds(b / base - 1, unused, lat1) && std::isfinite(lon0) && std::isfinite(lat0)
            && std::isfinite(lon1) && std::isfinite(lat1)) {
            x = toX(lon0);
            y = toY(lat0);
            if (m_havePrev)
                lineTo(x, y, nearImage(x, y));
            moveTo(toX(lon1), toY(lat1));
            return;
        }
        for (qsizetype i = a; i < b; ++i) {
            if (!locate(i, x, y, finite, true))
                continue;
            if (finite && m_havePrev)
                lineTo(x, y, nearImage(x, y));
            break;
        }
        for (qsizetype i = b - 1; i >= a; --i) {
            if (!locate(i, x, y, finite, true))
                continue;
            if (finite)
                moveTo(x, y);
            else
                gap();
            return;
        }
    }

    // True when a block's box in pixels, grown by what a line and a disc add around a
    // point, lies wholly off the image.
    bool offView(double lonLo, double lonHi, double latLo, double latHi) const
    {
        return toX(lonHi) + 2 < 0 || toX(lonLo) - 2 >= m_canvas.width() || toY(latLo) + 2 < 0
            || toY(latHi) - 2 >= m_canvas.height();
    }

private:
    // Records read into memory of our own, an aligned span of them at a time.
    struct Window
    {
        std::vector<char> bytes;
        qsizetype first = 0, count = 0;
        const char *at(const RecordTable &table, qsizetype i, qsizetype span, qsizetype size)
        {
            if (i < first || i >= first + count) {
                first = i / span * span;
                count = std::min(span, table.size() - first);
                bytes.resize(size_t(count * size));
                table.read(first, count, bytes.data());
            }
            return bytes.data() + (i - first) * size;
        }
        bool holds(qsizetype i) const { return i >= first && i < first + count; }
    };

    // Record i's position, as stored.
    void position(qsizetype i, bool few, float &lon, float &lat) const
    {
        if (!m_windowed) {
            std::memcpy(&lon, m_lon.data + i * m_lon.stride, sizeof lon);
            std::memcpy(&lat, m_lat.data + i * m_lat.stride, sizeof lat);
            return;
        }
        const char *r = few && !m_window.holds(i) ? m_near.at(m_track.table, i, 64, m_recordSize)
                                                  : m_window.at(m_track.table, i, 16384, m_recordSize);
        std::memcpy(&lon, r + m_track.lonOffset, sizeof lon);
        std::memcpy(&lat, r + m_track.latOffset, sizeof lat);
    }

    // The line from the last point to (x, y), as far as their discs leave anything of
    // it to paint.
    void lineTo(double x, double y, bool inside)
    {
        const double dx = x - m_px, dy = y - m_py;
        const double length2 = dx * dx + dy * dy;
        if (length2 <= coveredBelow2)
            return;
        if (!(inside && m_inside))
            segment(m_px, m_py, x, y);
        else if (length2 <= maybeCoveredBelow2)
            defer(m_px, m_py, x, y);
        else
            stroke(m_px, m_py, x, y);
    }

    struct Deferred
    {
        double x0, y0, x1, y1;
    };

    void defer(double x0, double y0, double x1, double y1)
    {
        m_deferred[m_deferredCount++] = {x0, y0, x1, y1};
        if (m_deferredCount == m_deferred.size())
            flush();
    }

    void stamp(double x, double y, int ix, int iy)
    {
        const DiscStamps::Row *rows = m_discs.at(x, y, ix, iy);
        for (int dy = -2; dy <= 2; ++dy) {
            quint8 *r = m_canvas.row(iy + dy) + ix - 2;
            quint32 word;
            std::memcpy(&word, r, 4);
            word |= rows[dy + 2].left;
            std::memcpy(r, &word, 4);
            r[4] |= rows[dy + 2].right;
        }
    }

    // True when the disc around a point within 2 px of the image is painted already.
    bool painted(double x, double y) const
    {
        const int ix = floorNear(x), iy = floorNear(y);
        const DiscStamps::Row *rows = m_discs.at(x, y, ix, iy);
        for (int dy = -2; dy <= 2; ++dy) {
            const quint8 *r = m_canvas.row(iy + dy) + ix - 2;
            quint32 word;
            std::memcpy(&word, r, 4);
            if ((word & rows[dy + 2].left) != rows[dy + 2].left || (r[4] & rows[dy + 2].right) != rows[dy + 2].right)
                return false;
        }
        return true;
    }

    // The pixels whose centre lies in the segment's 2 px wide rectangle, which reaches
    // 1 px past each end (Qt's square caps). Both ends within 2 px of the image, so all
    // of it is within the canvas's margin.
    void stroke(double x0, double y0, double x1, double y1)
    {
        if (std::abs(x1 - x0) >= std::abs(y1 - y0))
            strokeAlong<true, false>(x0, y0, x1, y1);
        else
            strokeAlong<false, false>(y0, x0, y1, x1);
    }

    // The same for a segment that may run far off the image: only what lies on the
    // canvas, every pixel checked.
    void segment(double x0, double y0, double x1, double y1)
    {
        const double length = std::hypot(x1 - x0, y1 - y0);
        if (!(length > 0) || !std::isfinite(length))
            return; // a point: its disc paints more than its line
        double cx0 = x0, cy0 = y0, cx1 = x1, cy1 = y1;
        extendForCaps(cx0, cy0, cx1, cy1);
        if (!clip(cx0, cy0, cx1, cy1))
            return;
        if (std::abs(x1 - x0) >= std::abs(y1 - y0))
            strokeAlong<true, true>(x0, y0, x1, y1, std::min(cx0, cx1), std::max(cx0, cx1));
        else
            strokeAlong<false, true>(y0, x0, y1, x1, std::min(cy0, cy1), std::max(cy0, cy1));
    }

    // Walks a segment along its longer direction (a) one column of pixels at a time;
    // b runs across. XMajor: a is x. A column's pixels within 1 px of the line are two or
    // three (the line's extent across is 2 sqrt(1 + m^2), between 2 and 2.83 px), so
    // two are painted always and the third by a flag, without a branch to mispredict,
    // and rows follow the line in 32.32 fixed point: an add and two shifts a column
    // (which may put a pixel whose centre lies within about 1e-7 px of the edge on
    // either side). Only the columns near the ends, where the caps cut the rectangle's
    // corners, look at each pixel. Checked: the ends may lie far off the canvas; the
    // columns walked are those within the caps' reach of [aFrom, aTo], the clipped
    // segment's extent along a.
    template <bool XMajor, bool Checked>
    void strokeAlong(double a0, double b0, double a1, double b1, double aFrom = 0, double aTo = 0)
    {
        if (a0 > a1) {
            std::swap(a0, a1);
            std::swap(b0, b1);
        }
        const double da = a1 - a0, db = b1 - b0;
        const double length = std::sqrt(da * da + db * db);
        const double ua = da / length, ub = db / length; // ua >= 1/sqrt(2)
        const double m = db / da, across = length / da;  // the line's half extent across
        const double corner = std::abs(ub);              // how far a cap's corners stick out along a
        auto inside = [&](int c, int r) {
            const double along = ua * (c + 0.5 - a0) + ub * (r + 0.5 - b0);
            return along >= -1 && along <= length + 1;
        };
        auto set = [&](int c, int r) {
            if constexpr (XMajor)
                Checked ? m_canvas.setChecked(c, r) : void(m_canvas.row(r)[c] = 1);
            else
                Checked ? m_canvas.setChecked(r, c) : void(m_canvas.row(c)[r] = 1);
        };
        const double first = a0 - ua - corner, last = a1 + ua + corner;
        if constexpr (Checked) {
            const int limit = (XMajor ? m_canvas.width() : m_canvas.height()) + pad;
            const int c0 = std::max(-pad, int(std::ceil(std::max(first, aFrom - corner) - 0.5)));
            const int c1 = std::min(limit - 1, int(std::floor(std::min(last, aTo + corner) - 0.5)));
            const int rowLimit = (XMajor ? m_canvas.height() : m_canvas.width()) + pad;
            for (int c = c0; c <= c1; ++c) {
                const double bc = b0 + m * (c + 0.5 - a0);
                const int r0 = std::max(-pad, int(std::ceil(std::max(bc - across - 0.5, -pad - 1.0))));
                const int r1 = std::min(rowLimit - 1, int(std::floor(std::min(bc + across - 0.5, double(rowLimit)))));
                for (int r = r0; r <= r1; ++r)
                    if (inside(c, r))
                        set(c, r);
            }
            return;
        }
        const int c0 = ceilNear(first - 0.5), c1 = floorNear(last - 0.5);
        // Columns whose pixels all lie between the caps.
        const int fast0 = ceilNear(a0 - ua + corner - 0.5), fast1 = floorNear(a1 + ua - corner - 0.5);
        const double bc = b0 + m * (c0 + 0.5 - a0);
        qint64 top = qint64((bc - across - 0.5) * fixedOne), bottom = qint64((bc + across - 0.5) * fixedOne);
        const qint64 step = qint64(m * fixedOne);
        const qsizetype stride = XMajor ? m_canvas.row(1) - m_canvas.row(0) : 1;
        for (int c = c0; c <= c1; ++c, top += step, bottom += step) {
            const int r0 = int(-((-top) >> 32)), r1 = int(bottom >> 32);
            if (c >= fast0 && c <= fast1) {
                quint8 *p = XMajor ? m_canvas.row(r0) + c : m_canvas.row(c) + r0;
                p[0] = 1;
                p[stride] = 1;
                p[2 * stride] |= quint8(r0 + 2 <= r1);
            } else {
                for (int r = r0; r <= r1; ++r)
                    if (inside(c, r))
                        set(c, r);
            }
        }
    }

    // Qt's square caps: each end reaches half the pen's width beyond its point.
    static void extendForCaps(double &x0, double &y0, double &x1, double &y1)
    {
        const double dx = x1 - x0, dy = y1 - y0;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0) || !std::isfinite(length))
            return;
        const double ux = dx / length, uy = dy / length;
        x0 -= ux;
        y0 -= uy;
        x1 += ux;
        y1 += uy;
    }

    // Liang-Barsky against the canvas grown by its margin.
    bool clip(double &x0, double &y0, double &x1, double &y1) const
    {
        const double lo[2] = {-double(pad), -double(pad)}, hi[2] = {double(m_canvas.width() + pad), double(m_canvas.height() + pad)};
        double t0 = 0, t1 = 1;
        const double d[2] = {x1 - x0, y1 - y0}, p0[2] = {x0, y0};
        for (int k = 0; k < 2; ++k) {
            for (int side = 0; side < 2; ++side) {
                const double p = side == 0 ? -d[k] : d[k];
                const double q = side == 0 ? p0[k] - lo[k] : hi[k] - p0[k];
                if (p == 0) {
                    if (q < 0)
                        return false;
                    continue;
                }
                const double t = q / p;
                if (p < 0) {
                    if (t > t1) return false;
                    t0 = std::max(t0, t);
                } else {
                    if (t < t0) return false;
                    t1 = std::min(t1, t);
                }
            }
        }
        const double nx0 = x0 + t0 * d[0], ny0 = y0 + t0 * d[1];
        x1 = x0 + t1 * d[0];
        y1 = y0 + t1 * d[1];
        x0 = nx0;
        y0 = ny0;
        return true;
    }

    const TrackSource &m_track;
    Canvas &m_canvas;
    const DiscStamps &m_discs = DiscStamps::get();
    std::vector<Deferred> m_deferred = std::vector<Deferred>(4096);
    size_t m_deferredCount = 0;
    double m_kl, m_vu, m_sx, m_sy;
    bool m_havePrev = false;
    bool m_inside = false;
    double m_px = 0, m_py = 0;
    qsizetype m_recordSize;
    RecordTable::Column m_lon, m_lat; // where the positions lie, read in place
    bool m_windowed;
    bool m_blockEnds;
    mutable Window m_window, m_near;
};

// Paints the records [from, to); false when cancelled.
bool paintRange(const TrackSource &track, Painter &painter, qsizetype from, qsizetype to,
                const std::atomic<quint64> *generation, quint64 mine)
{
    const bool pyramids = !track.lon.isEmpty() && !track.lat.isEmpty() && track.sample.all();
    const qsizetype base = MinMaxPyramid::BASE_BLOCK;
    qsizetype sinceCheck = 0;
    auto cancelled = [&](qsizetype work) {
        sinceCheck += work;
        if (sinceCheck < 16384)
            return false;
        sinceCheck = 0;
        return generation && generation->load(std::memory_order_relaxed) != mine;
    };
    if (!pyramids) {
        const PreviewSample &sample = track.sample;
        for (qsizetype start = from / sample.stride * sample.stride; start < to; start += sample.stride) {
            for (qsizetype i = std::max(from, start), end = std::min(to, start + sample.run); i < end; ++i) {
                painter.record(i);
                if (cancelled(1))
                    return false;
            }
        }
        return true;
    }
    // Walks [from, to) block by block, coarsest first: a block that lies off the view
    // (or, with passCovered, whose pixels are all painted already) is passed to skip
    // whole, and the rest to paint, a base block at a time.
    auto walk = [&](bool passCovered, qsizetype workPerBlock, auto &&paint, auto &&skip) {
        qsizetype i = from;
        while (i < to) {
            if (i % base != 0 || i + base > to) {
                const qsizetype end = std::min(to, (i / base + 1) * base);
                paint(i, end);
                i = end;
                if (cancelled(workPerBlock))
                    return false;
                continue;
            }
            bool skipped = false;
            for (int level = track.lon.levelCount() - 1; level >= 0 && !skipped; --level) {
                const qsizetype size = track.lon.blockSize(level);
                if (i % size != 0 || i + size > to || i / size >= track.lon.blockCount(level))
                    continue;
                double lonLo, lonHi, latLo, latHi;
                if (!track.lon.block(level, i / size, lonLo, lonHi) || !track.lat.block(level, i / size, latLo, latHi))
                    continue; // nothing with a finite position: look at the records
                if (painter.offView(lonLo, lonHi, latLo, latHi)
                    || (passCovered && painter.covered(lonLo, lonHi, latLo, latHi))) {
                    skip(i, i + size);
                    i += size;
                    skipped = true;
                }
            }
            if (cancelled(skipped ? 16 : workPerBlock))
                return false;
            if (skipped)
                continue;
            paint(i, i + base);
            i += base;
        }
        return true;
    };
    // The discs of a sample of the records first: on a dense track they paint nearly
    // all there is to paint, so that most blocks are then found covered. Every 16th
    // record in view, or fewer where that would be more than a few a pixel: the
    // pyramids tell how many records the view holds without reading any.
    qsizetype inView = 0;
    if (!walk(false, 1, [&](qsizetype a, qsizetype b) { inView += b - a; }, [](qsizetype, qsizetype) {}))
        return false;
    // Where the positions of every STRIDE-th record are in memory, a multiple of it,
    // so that none is read.
    const StridePositions *strided = track.strided.get();
    constexpr qsizetype stride = StridePositions::STRIDE;
    qsizetype sample = std::max<qsizetype>(16, inView / (4 * painter.pixels()));
    if (strided)
        sample = (sample + stride - 1) / stride * stride;
    const bool sampled = walk(false, std::max<qsizetype>(1, base / sample),
                              [&](qsizetype a, qsizetype b) {
                                  for (qsizetype i = (a + sample - 1) / sample * sample; i < b; i += sample) {
                                      if (strided && i / stride < strided->size()) {
                                          float lon, lat;
                                          strided->at(i / stride, lon, lat);
                                          painter.discAt(lon, lat);
                                      } else {
                                          painter.discOnly(i);
                                      }
                                  }
                              },
                              [](qsizetype, qsizetype) {});
    const bool painted = sampled
        && walk(true, base,
                [&](qsizetype a, qsizetype b) {
                    for (qsizetype i = a; i < b; ++i)
                        painter.record(i);
                },
                [&](qsizetype a, qsizetype b) { painter.skip(a, b); });
    return painted;
}

// Memory for a colours' sum grid, in whole 2 MiB pieces aligned so that the kernel can
// back them with huge pages: fresh memory costs a fault a page, which on a virtual
// machine takes longer than summing the view's records.
struct GridMemory
{
    static constexpr size_t HUGE_PAGE = size_t(2) << 20;
    std::unique_ptr<char, void (*)(void *)> data{nullptr, std::free};
    size_t bytes = 0;

    static GridMemory make(size_t bytes)
    {
        GridMemory m;
        m.bytes = std::max<size_t>(1, (bytes + HUGE_PAGE - 1) / HUGE_PAGE) * HUGE_PAGE;
        m.data.reset(static_cast<char *>(std::aligned_alloc(HUGE_PAGE, m.bytes)));
        if (!m.data)
            throw std::bad_alloc();
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
        madvise(m.data.get(), m.bytes, MADV_HUGEPAGE); // a hint; failure is harmless
#endif
        return m;
    }
};

// The grids, kept from one view to the next: a window's pans and zooms reuse them.
class GridPool
{
public:
    GridMemory take(size_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                if (it->bytes >= bytes) {
                    GridMemory grid = std::move(*it);
                    m_kept.erase(it);
                    return grid;
                }
            }
        }
        return GridMemory::make(bytes);
    }
    void give(GridMemory grid)
    {
        std::lock_guard lock(m_mutex);
        // The largest kept, up to a bound: a window's view, not a poster printed once.
        m_kept.push_back(std::move(grid));
        std::sort(m_kept.begin(), m_kept.end(), [](const GridMemory &a, const GridMemory &b) { return a.bytes > b.bytes; });
        size_t kept = 0;
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            if (kept + it->bytes > MOST_KEPT_BYTES) {
                it = m_kept.erase(it);
            } else {
                kept += it->bytes;
                ++it;
            }
        }
    }

private:
    static constexpr size_t MOST_KEPT_BYTES = size_t(64) << 20;
    std::mutex m_mutex;
    std::vector<GridMemory> m_kept;
};

GridPool &gridPool()
{
    static GridPool pool;
    return pool;
}

// The pixels within 2 px (as far as a record's disc reaches) of the track's records, in
// the colour of the mean value of those records (see TrackSource::colorField); the
// others transparent.
std::optional<QImage> colourByField(const TrackSource &track, const RasterView &view, int w, int h,
                                    const std::atomic<quint64> *generation, quint64 mine, int threads)
{
    const qsizetype n = track.table.size();
    const double kl = view.keys.lower, vu = view.values.upper;
    const double sx = w / view.keys.size(), sy = h / view.values.size();
    threads = n < (1 << 16) ? 1 : std::max(1, threads);
    const int filterA = track.onlyValid ? track.lonOffset : -1, filterB = track.onlyValid ? track.latOffset : -1;
    const bool boxes = !track.lon.isEmpty() && !track.lat.isEmpty() && track.lon.covers(track.lonOffset, filterA, filterB)
        && track.lat.covers(track.latOffset, filterA, filterB);
    // Sums and counts a pixel, one grid a thread. Values are summed less the range's
    // low end, in double precision: a place where millions of records lie keeps a mean
    // true to the colour's step.
    struct Cell
    {
        double sum = 0;
        quint64 count = 0;
    };
    const double base = track.colorLo;
    constexpr int reach = 2;
    constexpr int span5 = 2 * reach + 1;
    // The grid's cell (gx, gy) holds the records whose pixel is (gx - reach, gy - reach);
    // pixel (x, y) is coloured from cells x..x+4, y..y+4. Only the cells over the track's
    // box are kept, with four empty ones all round so that the sums need not look for
    // the edge: a track that fills a third of the view needs a third of the memory.
    int gx0 = 0, gy0 = 0, gx1 = w + 2 * reach, gy1 = h + 2 * reach;
    auto nothing = [&] {
        QImage none(w, h, QImage::Format_ARGB32_Premultiplied);
        none.fill(Qt::transparent);
        return none;
    };
    if (boxes && track.lon.records() >= n) {
        double lonLo, lonHi, latLo, latHi;
        if (!track.lon.bounds(lonLo, lonHi) || !track.lat.bounds(latLo, latHi))
            return nothing(); // no record with a position
        // A pixel of margin for the rounding of the records' own projection.
        const double left = (track.keyOf(lonLo) - kl) * sx - 1, right = (track.keyOf(lonHi) - kl) * sx + 1;
        const double top = (vu - track.valueOf(latHi)) * sy - 1, bottom = (vu - track.valueOf(latLo)) * sy + 1;
        auto clampTo = [](double v, int hi) { return int(std::clamp(std::floor(v), 0.0, double(hi))); };
        gx0 = clampTo(left + reach, w + 2 * reach);
        gx1 = clampTo(right + reach + 1, w + 2 * reach);
        gy0 = clampTo(top + reach, h + 2 * reach);
        gy1 = clampTo(bottom + reach + 1, h + 2 * reach);
        if (gx0 >= gx1 || gy0 >= gy1)
            return nothing(); // the track lies off the view
    }
    constexpr int pad = span5 - 1;
    const int ox = gx0 - pad, oy = gy0 - pad; // the grid's first cell, in cells
    const int gw = gx1 - gx0 + 2 * pad, gh = gy1 - gy0 + 2 * pad;
    std::vector<GridMemory> grids(static_cast<size_t>(threads));
    const size_t cells = size_t(gw) * size_t(gh);
    std::atomic<bool> ok{true};
    const RecordTable::Column lons = track.table.columnAt(track.lonOffset), lats = track.table.columnAt(track.latOffset);
    onThreads(threads, [&](int t) {
        // A view given up already is not worth the grids' memory.
        if (generation && generation->load() != mine) {
            ok.store(false);
            return;
        }
        grids[size_t(t)] = gridPool().take(cells * sizeof(Cell));
        Cell *grid = reinterpret_cast<Cell *>(grids[size_t(t)].data.get());
        std::fill(grid, grid + cells, Cell());
        auto add = [&](qsizetype i, double v) {
            float lon, lat;
            std::memcpy(&lon, lons.data + i * lons.stride, sizeof lon);
            std::memcpy(&lat, lats.data + i * lats.stride, sizeof lat);
            if (!std::isfinite(v) || (track.onlyValid && !gps::hasPosition(lon, lat)) || !std::isfinite(lon) || !std::isfinite(lat))
                return;
            const double x = (track.keyOf(lon) - kl) * sx + reach;
            const double y = (vu - track.valueOfStored(lat)) * sy + reach;
            if (!(x >= gx0 && y >= gy0 && x < gx1 && y < gy1))
                return;
            // x, y >= 0: truncation is floor.
            Cell &cell = grid[size_t(int(y) - oy) * size_t(gw) + size_t(int(x) - ox)];
            cell.sum += v - base;
            ++cell.count;
        };
        const qsizetype from = n * t / threads, to = n * (t + 1) / threads;
        constexpr qsizetype chunk = MinMaxPyramid::BASE_BLOCK;
        double values[chunk];
        for (qsizetype a = from; a < to; a += chunk) {
            if ((a - from) % (chunk << 8) == 0 && generation && generation->load() != mine) {
                ok.store(false);
                return;
            }
            const qsizetype m = std::min(chunk, to - a);
            // A block whose box lies off the view has nothing to colour.
            if (boxes && a % chunk == 0 && m == chunk) {
                double lonLo, lonHi, latLo, latHi;
                if (track.lon.block(0, a / chunk, lonLo, lonHi) && track.lat.block(0, a / chunk, latLo, latHi)
                    && ((track.keyOf(lonHi) - kl) * sx < -reach || (track.keyOf(lonLo) - kl) * sx >= w + reach
                        || (vu - track.valueOf(latLo)) * sy < -reach || (vu - track.valueOf(latHi)) * sy >= h + reach || lonLo > lonHi))
                    continue;
            }
            if (track.colorTimeFirst >= 0)
                track.table.forEachNumber(track.colorField, a, m, [&](qsizetype k, double v) {
                    values[k] = gps::secondsSince(v, track.colorTimeFirst);
                });
            else
                track.table.forEachNumber(track.colorField, a, m, [&](qsizetype k, double v) { values[k] = v; });
            for (qsizetype k = 0; k < m; ++k)
                add(a + k, values[k]);
        }
    });
    // Whatever happens next, the grids go back for the next view.
    struct GiveBack
    {
        std::vector<GridMemory> &grids;
        ~GiveBack()
        {
            for (GridMemory &grid : grids)
                if (grid.data)
                    gridPool().give(std::move(grid));
        }
    } giveBack{grids};
    if (!ok.load())
        return std::nullopt;
    Cell *grid = reinterpret_cast<Cell *>(grids[0].data.get());
    // The threads' grids added up, and the picture made, a share of it a thread.
    onThreads(threads, [&](int t) {
        const size_t from = cells * size_t(t) / size_t(threads), to = cells * size_t(t + 1) / size_t(threads);
        for (int other = 1; other < threads; ++other) {
            const Cell *more = reinterpret_cast<const Cell *>(grids[size_t(other)].data.get());
            for (size_t i = from; i < to; ++i) {
                grid[i].sum += more[i].sum;
                grid[i].count += more[i].count;
            }
        }
    });
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    uchar *const pixels = image.bits(); // taken once: the threads write their own rows
    const qsizetype lineBytes = image.bytesPerLine();
    const double span = track.colorHi - track.colorLo;
    // The pixels that can have records within reach: those whose 5 x 5 cells meet the box.
    const int px0 = std::max(0, gx0 - pad), px1 = std::min(w, gx1), py0 = std::max(0, gy0 - pad), py1 = std::min(h, gy1);
    const int pw = px1 - px0;
    // Sums over 5 x 5 pixels: across, into a ring of the five rows a pixel's sum takes,
    // then down.
    onThreads(threads, [&](int t) {
        const int y0 = py0 + (py1 - py0) * t / threads, y1 = py0 + (py1 - py0) * (t + 1) / threads;
        if (pw <= 0 || y0 >= y1)
            return;
        std::vector<Cell> across(size_t(pw) * span5);
        auto sumAcross = [&](int y) {
            const Cell *row = grid + size_t(y - oy) * size_t(gw) + size_t(px0 - ox);
            Cell *out = across.data() + size_t(y % span5) * size_t(pw);
            for (int x = 0; x < pw; ++x) {
                Cell c;
                for (int d = 0; d < span5; ++d) {
                    c.sum += row[x + d].sum;
                    c.count += row[x + d].count;
                }
                out[x] = c;
            }
        };
        for (int y = y0; y < y0 + span5 - 1; ++y)
            sumAcross(y);
        for (int y = y0; y < y1; ++y) {
            sumAcross(y + span5 - 1);
            QRgb *line = reinterpret_cast<QRgb *>(pixels + y * lineBytes) + px0;
            for (int x = 0; x < pw; ++x) {
                double sum = 0;
                quint64 count = 0;
                for (int d = 0; d < span5; ++d) {
                    const Cell &cell = across[size_t(d) * size_t(pw) + size_t(x)];
                    sum += cell.sum;
                    count += cell.count;
                }
                if (count > 0)
                    line[x] = viridis(span > 0 ? sum / double(count) / span : 0.5);
            }
        }
    });
    return image;
}

} // namespace

std::optional<QImage> rasterizeTrack(const TrackSource &track, const RasterView &view, const QColor &color,
                                     const std::atomic<quint64> *generation, quint64 mine, int threads)
{
    const int w = std::max(1, view.size.width()), h = std::max(1, view.size.height());
    const qsizetype n = track.table.size();
    const bool valid = view.keys.size() > 0 && view.values.size() > 0 && std::isfinite(view.keys.size())
        && std::isfinite(view.values.size());
    std::vector<Canvas> canvases;
    canvases.reserve(size_t(threads));
    // Contiguous shares, one a thread, each on a canvas of its own; the line between
    // the shares is drawn when they are put together.
    threads = (n < (1 << 18) || !track.sample.all()) ? 1 : std::max(1, threads);
    const qsizetype share = (n / threads + MinMaxPyramid::BASE_BLOCK - 1) / MinMaxPyramid::BASE_BLOCK * MinMaxPyramid::BASE_BLOCK;
    std::vector<qsizetype> starts;
    // A coloured track's colours come first: the line's pixels under them are painted
    // already, so that the blocks they cover are passed over. A preview (a sample of
    // the records) shows the line alone, in grey, until every record is there to colour.
    std::optional<QImage> colours;
    if (track.colorField >= 0 && track.sample.all() && valid && n > 0) {
        colours = colourByField(track, view, w, h, generation, mine, threads);
        if (!colours)
            return std::nullopt;
    }
    for (int t = 0; t < threads; ++t) {
        canvases.emplace_back(w, h);
        starts.push_back(std::min(n, t * share));
        for (int y = 0; colours && y < h; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(colours->constScanLine(y));
            quint8 *m = canvases.back().row(y);
            for (int x = 0; x < w; ++x)
                m[x] = qAlpha(line[x]) != 0;
        }
    }
    starts.push_back(n);
    // Each thread's painter lives on its own stack: their state changes with every
    // record and must not share a cache line.
    struct alignas(64) End
    {
        bool havePrev = false;
        QPointF prev;
    };
    std::vector<End> ends(static_cast<size_t>(threads));
    std::atomic<bool> ok{true};
    if (valid && n > 0) {
        auto run = [&](int t) {
            Painter painter(track, view, canvases[size_t(t)]);
            if (!paintRange(track, painter, starts[size_t(t)], starts[size_t(t) + 1], generation, mine))
                ok.store(false);
            painter.flush();
            ends[size_t(t)].havePrev = painter.havePrev();
            ends[size_t(t)].prev = painter.prev();
        };
        onThreads(threads, run);
    }
    if (!ok.load())
        return std::nullopt;
    Canvas &all = canvases[0];
    for (int t = 1; t < threads; ++t) {
        // The line from the last point of one share into the first of the next.
        if (ends[size_t(t) - 1].havePrev) {
            Painter join(track, view, all);
            join.moveTo(ends[size_t(t) - 1].prev.x(), ends[size_t(t) - 1].prev.y());
            for (qsizetype i = starts[size_t(t)]; i < starts[size_t(t) + 1]; ++i) {
                double x, y;
                bool finite;
                if (!join.locate(i, x, y, finite))
                    continue;
                if (finite)
                    join.point(x, y);
                break;
            }
            join.flush();
        }
        all.merge(canvases[size_t(t)]);
    }
    if (!colours)
        return all.toImage(track.colorField >= 0 ? TRACK_UNDER_COLOURS : color);
    QImage image = all.toImage(TRACK_UNDER_COLOURS);
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const QRgb *over = reinterpret_cast<const QRgb *>(colours->constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qAlpha(over[x]))
                line[x] = over[x];
        }
    }
    return image;
}

std::optional<QImage> grownRaster(const TrackSource &track, const QImage &image, const RasterView &view, qsizetype from,
                                  const QColor &color, const std::atomic<quint64> *generation, quint64 mine)
{
    const int w = std::max(1, view.size.width()), h = std::max(1, view.size.height());
    const qsizetype n = track.table.size();
    if (image.size() != QSize(w, h) || from < 0 || from > n)
        return rasterizeTrack(track, view, color, generation, mine);
    const bool valid = view.keys.size() > 0 && view.values.size() > 0 && std::isfinite(view.keys.size())
        && std::isfinite(view.values.size());
    if (!valid || from == n)
        return image;
    // Painting is a union: the image's pixels, then the new records' discs and lines.
    // Pixels painted only off the image (its margin) are not known; that costs a little
    // painting again, never a different picture.
    Canvas canvas(w, h);
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        quint8 *m = canvas.row(y);
        for (int x = 0; x < w; ++x)
            m[x] = qAlpha(line[x]) != 0;
    }
    Painter painter(track, view, canvas);
    // The line goes on from the last record before `from` that counts, as it would have.
    constexpr qsizetype lookBack = qsizetype(1) << 16;
    qsizetype i = from - 1;
    for (; i >= 0; --i) {
        if (from - i > lookBack)
            return rasterizeTrack(track, view, color, generation, mine); // a long dropout: start over
        double x, y;
        bool finite;
        if (!painter.locate(i, x, y, finite, true))
            continue;
        if (finite)
            painter.moveTo(x, y);
        break;
    }
    if (!paintRange(track, painter, from, n, generation, mine))
        return std::nullopt;
    painter.flush();
    return canvas.toImage(color);
}

bool wholePixelShift(const RasterView &from, const RasterView &to, QPoint &shift)
{
    if (from.size != to.size || from.size.isEmpty())
        return false;
    auto same = [](double a, double b) { return std::abs(a - b) <= 1e-9 * std::abs(a); };
    if (!same(from.keys.size(), to.keys.size()) || !same(from.values.size(), to.values.size()))
        return false;
    const double w = from.size.width(), h = from.size.height();
    const double dx = (to.keys.lower - from.keys.lower) * (w / from.keys.size());
    const double dy = (to.values.upper - from.values.upper) * (h / from.values.size());
    const double rx = std::round(dx), ry = std::round(dy);
    // A point then lands within 1e-4 px of where a raster of its own would put it.
    if (!(std::abs(dx - rx) <= 1e-4 && std::abs(dy - ry) <= 1e-4 && std::abs(rx) < w && std::abs(ry) < h))
        return false;
    shift = QPoint(int(rx), int(ry));
    return true;
}

std::optional<QImage> shiftedRaster(const TrackSource &track, const QImage &image, const RasterView &to,
                                    QPoint shift, const QColor &color,
                                    const std::atomic<quint64> *generation, quint64 mine)
{
    const int w = to.size.width(), h = to.size.height();
    QImage out(to.size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(-shift.x(), shift.y()), image);
    // Each strip that comes into view is a view of its own at the same scale.
    const double sx = w / to.keys.size(), sy = h / to.values.size();
    const QRect columns = shift.x() > 0 ? QRect(w - shift.x(), 0, shift.x(), h) : QRect(0, 0, -shift.x(), h);
    const QRect rows = shift.y() > 0 ? QRect(0, 0, w, shift.y()) : QRect(0, h + shift.y(), w, -shift.y());
    for (const QRect &strip : {columns, rows}) {
        if (strip.isEmpty())
            continue;
        const RasterView view{QCPRange(to.keys.lower + strip.left() / sx, to.keys.lower + (strip.right() + 1) / sx),
                              QCPRange(to.values.upper - (strip.bottom() + 1) / sy, to.values.upper - strip.top() / sy),
                              strip.size()};
        const std::optional<QImage> part = rasterizeTrack(track, view, color, generation, mine);
        if (!part)
            return std::nullopt;
        painter.drawImage(strip.topLeft(), *part);
    }
    painter.end();
    return out;
}
