/*
 * Turns a track's records into a transparent image of lines and dots in one colour and shows it as
 * a plot layer. rasterizeTrack() shares the records among threads, each with a Painter marking
 * pixels on its own Canvas, then joins the masks and colours them. TrajectoryLayer runs this on
 * one worker thread: requestCurrentView() leaves a job under the mutex, workerLoop() takes it, and
 * deliver() stores the image on the layer's own thread. A generation counter, raised by each new
 * request or track, stops work that is out of date and drops its image.
 */
#include "trajectoryraster.h"

#include <cmath>
#include <vector>

namespace {

constexpr int tileShift = 3; // 8x8 pixel tiles remember when they are full
constexpr double far = 1e9;  // coordinates are clamped to this, far outside any image

// A mask of painted pixels with a count per tile, so that work on pixels that are
// all painted already can be skipped.
class Canvas
{
public:
    // Tile counts are rounded up: a width of 100 gives 107 >> 3 = 13 tiles, the last only 4 pixels
    // wide.
    Canvas(int w, int h)
        : m_w(w), m_h(h), m_tw((w + 7) >> tileShift), m_th((h + 7) >> tileShift),
          m_mask(size_t(w) * size_t(h), 0), m_tiles(size_t(m_tw) * size_t(m_th), 0)
    {
    }

    int width() const { return m_w; }
    int height() const { return m_h; }
    const std::vector<quint8> &mask() const { return m_mask; }

    void set(int x, int y)
    {
        // As unsigned, a negative coordinate becomes a huge one, so one comparison rejects both
        // sides. Painters rely on this at the edges.
        if (unsigned(x) >= unsigned(m_w) || unsigned(y) >= unsigned(m_h))
            return;
        quint8 &m = m_mask[size_t(y) * size_t(m_w) + size_t(x)];
        // Counted only when first painted, so a tile's count is its number of distinct painted
        // pixels, at most 64.
        if (!m) {
            m = 1;
            ++m_tiles[size_t(y >> tileShift) * size_t(m_tw) + size_t(x >> tileShift)];
        }
    }

    // True when every pixel of the box that lies on the canvas is painted (a box wholly
    // off the canvas counts as painted: nothing there can be seen).
    bool covered(double x0, double y0, double x1, double y1) const
    {
        // Limited before the conversion to int, as coordinates may lie far outside. A box left of
        // the canvas ends with bx below 0 and one to its right with ax beyond m_w - 1, so both
        // come out empty.
        const int ax = std::max(0, int(std::floor(std::max(x0, -1.0)))), ay = std::max(0, int(std::floor(std::max(y0, -1.0))));
        const int bx = std::min(m_w - 1, int(std::floor(std::min(x1, double(m_w))))), by = std::min(m_h - 1, int(std::floor(std::min(y1, double(m_h)))));
        if (ax > bx || ay > by)
            return true;
        for (int ty = ay >> tileShift; ty <= by >> tileShift; ++ty) {
            for (int tx = ax >> tileShift; tx <= bx >> tileShift; ++tx) {
                // Whole tiles are asked for, so a box whose own pixels are painted still gives
                // false if its tile is not full. That costs needless painting but never loses a
                // pixel.
                if (m_tiles[size_t(ty) * size_t(m_tw) + size_t(tx)] != capacity(tx, ty))
                    return false;
            }
        }
        return true;
    }

    // Both canvases must have the same size. The tile counts stay as they were, so they may fall
    // short of the mask but not exceed it, and covered() errs only towards painting again.
    void merge(const Canvas &other)
    {
        for (size_t i = 0; i < m_mask.size(); ++i)
            m_mask[i] |= other.m_mask[i];
    }

private:
    int capacity(int tx, int ty) const
    {
        // Tiles at the right and bottom edges hold fewer pixels: at a width of 100, tile column 12
        // is 100 - 96 = 4 wide and a tile of full height is full at 32.
        return std::min(8, m_w - (tx << tileShift)) * std::min(8, m_h - (ty << tileShift));
    }

    int m_w, m_h, m_tw, m_th;
    std::vector<quint8> m_mask;
    std::vector<quint8> m_tiles;
};

// Walks a track's records and paints each point's disc and each segment's line.
class Painter
{
public:
    // Track and canvas are kept by reference and must outlive the painter. The scales are pixels
    // per axis unit, so both ranges need a finite size above zero before anything is painted.
    Painter(const TrackSource &track, const RasterView &view, Canvas &canvas)
        : m_track(track), m_canvas(canvas),
          m_kl(view.keys.lower), m_vu(view.values.upper),
          m_sx(view.size.width() / view.keys.size()), m_sy(view.size.height() / view.values.size())
    {
    }

    bool havePrev() const { return m_havePrev; }
    QPointF prev() const { return {m_px, m_py}; }

    double toX(double lon) const { return std::clamp((lon - m_kl) * m_sx, -far, far); }
    // Rows count downwards while values grow upwards, hence the distance from the upper end: with
    // values 10 to 20 on 100 pixels, 18 lands at (20 - 18) * 10 = 20.
    double toY(double lat) const { return std::clamp((m_vu - lat) * m_sy, -far, far); }

    // Does record i count, and where is it: false for records left out; a non-finite
    // position sets finite to false (a gap in the line).
    bool locate(qsizetype i, double &x, double &y, bool &finite) const
    {
        const float lon = m_track.table.raw<float>(i, m_track.lonOffset);
        const float lat = m_track.table.raw<float>(i, m_track.latOffset);
        // Either coordinate being exactly zero leaves the record out. NaN compares unequal to
        // zero, so such a record passes here and is reported as a gap instead.
        if (m_track.onlyValid && !(lon != 0.0f && lat != 0.0f))
            return false;
        finite = std::isfinite(lon) && std::isfinite(lat);
        x = toX(lon);
        y = toY(lat);
        return true;
    }

    // A record left out does not break the line, which runs on from the point before it to the
    // next one; a non-finite position does break it.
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
        const qint64 ix = qint64(std::floor(x)), iy = qint64(std::floor(y));
        if (m_havePrev) {
            // On the pixel of the last point: its disc has painted all this could.
            if (ix == m_pix && iy == m_piy)
                return;
            segment(m_px, m_py, x, y);
        }
        disc(ix, iy);
        // Points on the same pixel return before this, so the next line starts at the first point
        // that fell there: after x = 10.1 and 10.9 in one row it starts at 10.1.
        m_px = x;
        m_py = y;
        m_pix = ix;
        m_piy = iy;
        m_havePrev = true;
    }

    void gap() { m_havePrev = false; }
    // Sets the last point without painting it. Since point() then paints nothing for a point on
    // the same pixel, this is for points whose disc is already painted or out of view.
    void moveTo(double x, double y)
    {
        m_px = x;
        m_py = y;
        m_pix = qint64(std::floor(x));
        m_piy = qint64(std::floor(y));
        m_havePrev = true;
    }

    // The records [a, b) are not drawn (their box is off the view or painted already),
    // but the line still runs into their first point and on from their last.
    void skip(qsizetype a, qsizetype b)
    {
        double x, y;
        bool finite;
        // Looks for the first record that counts, going past those locate() leaves out. If its
        // position is not finite there is no line into the block.
        for (qsizetype i = a; i < b; ++i) {
            if (!locate(i, x, y, finite))
                continue;
            if (finite && m_havePrev)
                segment(m_px, m_py, x, y);
            break;
        }
        // The last record that counts decides how the line goes on. If none counts, the point from
        // before the block stays the last one, just as if record() had been called for each.
        for (qsizetype i = b - 1; i >= a; --i) {
            if (!locate(i, x, y, finite))
                continue;
            if (finite)
                moveTo(x, y);
            else
                gap();
            return;
        }
    }

    // A block's box in pixels, grown by what a line and a disc add around a point.
    bool skippable(double lonLo, double lonHi, double latLo, double latHi) const
    {
        // Lines between two points of the block stay inside its box too, so this one test answers
        // for everything the block would paint.
        const double x0 = toX(lonLo) - 2, x1 = toX(lonHi) + 2;
        const double y0 = toY(latHi) - 2, y1 = toY(latLo) + 2;
        return m_canvas.covered(x0, y0, x1, y1);
    }

private:
    void disc(qint64 ix, qint64 iy)
    {
        // A centre at -1 still reaches column 0, so centres just outside are let through. The test
        // also brings the values into int range before the casts below.
        if (ix < -2 || iy < -2 || ix > m_canvas.width() + 1 || iy > m_canvas.height() + 1)
            return;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                m_canvas.set(int(ix) + dx, int(iy) + dy);
    }

    // Pixels whose centre is within 1 px (half the pen) of the segment, column by
    // column or row by row along its longer direction.
    void segment(double x0, double y0, double x1, double y1)
    {
        // Clipping comes first because an end can be 1e9 pixels away, and the loops below would
        // otherwise walk every column or row up to it.
        if (!clip(x0, y0, x1, y1))
            return;
        if (m_canvas.covered(std::min(x0, x1) - 2, std::min(y0, y1) - 2, std::max(x0, x1) + 2, std::max(y0, y1) + 2))
            return;
        const double dx = x1 - x0, dy = y1 - y0;
        if (std::abs(dx) >= std::abs(dy)) {
            if (x0 > x1) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            // After a swap dx keeps its old sign, but only its being zero matters here. As dx is
            // the longer side, zero means both ends coincide.
            const double m = dx == 0 ? 0 : (y1 - y0) / (x1 - x0);
            // Half the line's height within one column: a distance of 1 across the line is 1 pixel
            // upright when it is level and about 1.41 at 45 degrees.
            const double half = std::sqrt(1 + m * m);
            for (int c = int(std::floor(x0)); c <= int(std::floor(x1)); ++c) {
                const double xc = c + 0.5;
                // Columns whose centre lies beyond an end are left to the disc painted around that
                // point.
                if (xc < x0 || xc > x1)
                    continue;
                const double yc = y0 + m * (xc - x0);
                // Picks the rows whose centre r + 0.5 is within half of yc. For a level line at yc
                // = 10.5, ceil(9) to floor(11) gives rows 9, 10 and 11; at 10.2 it gives only 9
                // and 10.
                for (int r = int(std::ceil(yc - half - 0.5)); r <= int(std::floor(yc + half - 0.5)); ++r)
                    m_canvas.set(c, r);
            }
        } else {
            // A steep line goes row by row so that no row is left out. Here dy is longer than dx
            // and so not zero, which makes the division valid.
            if (y0 > y1) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            const double m = (x1 - x0) / (y1 - y0);
            const double half = std::sqrt(1 + m * m);
            for (int r = int(std::floor(y0)); r <= int(std::floor(y1)); ++r) {
                const double yc = r + 0.5;
                if (yc < y0 || yc > y1)
                    continue;
                const double xc = x0 + m * (yc - y0);
                for (int c = int(std::ceil(xc - half - 0.5)); c <= int(std::floor(xc + half - 0.5)); ++c)
                    m_canvas.set(c, r);
            }
        }
    }

    // Liang-Barsky against the canvas grown by a margin.
    bool clip(double &x0, double &y0, double &x1, double &y1) const
    {
        // The margin is wider than a line's reach, so the cut ends and what they change lie
        // outside the canvas.
        const double lo[2] = {-4, -4}, hi[2] = {m_canvas.width() + 4.0, m_canvas.height() + 4.0};
        double t0 = 0, t1 = 1;
        const double d[2] = {x1 - x0, y1 - y0}, p0[2] = {x0, y0};
        for (int k = 0; k < 2; ++k) {
            for (int side = 0; side < 2; ++side) {
                const double p = side == 0 ? -d[k] : d[k];
                const double q = side == 0 ? p0[k] - lo[k] : hi[k] - p0[k];
                // The segment runs parallel to this edge: outside it nothing is left, inside it
                // the edge sets no limit.
                if (p == 0) {
                    if (q < 0)
                        return false;
                    continue;
                }
                // t is where the segment crosses the edge; a negative p means it enters there, a
                // positive one that it leaves. From x = -100 to 300 on a width of 100, it enters
                // at -96 / -400 = 0.24, x = -4, and leaves at 204 / 400 = 0.51, x = 104.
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
        // The new start is held back because the new end is still reckoned from the old x0 and y0.
        const double nx0 = x0 + t0 * d[0], ny0 = y0 + t0 * d[1];
        x1 = x0 + t1 * d[0];
        y1 = y0 + t1 * d[1];
        x0 = nx0;
        y0 = ny0;
        return true;
    }

    const TrackSource &m_track;
    Canvas &m_canvas;
    double m_kl, m_vu, m_sx, m_sy;
    bool m_havePrev = false;
    double m_px = 0, m_py = 0;
    qint64 m_pix = 0, m_piy = 0;
};

// Paints the records [from, to); false when cancelled.
bool paintRange(const TrackSource &track, Painter &painter, qsizetype from, qsizetype to,
                const std::atomic<quint64> *generation, quint64 mine)
{
    // The block path below goes through every record, so it is used only with a stride of 1 and
    // with pyramids for both coordinates.
    const bool pyramids = !track.lon.isEmpty() && !track.lat.isEmpty() && track.stride == 1;
    const qsizetype base = MinMaxPyramid::BASE_BLOCK;
    qsizetype sinceCheck = 0;
    // Reads the shared counter only once 16384 units of work have added up, not at each record.
    // Without a counter the work cannot be cancelled.
    auto cancelled = [&](qsizetype work) {
        sinceCheck += work;
        if (sinceCheck < 16384)
            return false;
        sinceCheck = 0;
        return generation && generation->load(std::memory_order_relaxed) != mine;
    };
    if (!pyramids) {
        for (qsizetype i = from; i < to; i += track.stride) {
            painter.record(i);
            if (cancelled(1))
                return false;
        }
        return true;
    }
    qsizetype i = from;
    while (i < to) {
        // Records before a block boundary, or in a last block cut short by to, are drawn one by
        // one. Past this point i is at a boundary with a whole base block ahead.
        if (i % base != 0 || i + base > to) {
            const qsizetype end = std::min(to, (i / base + 1) * base);
            for (; i < end; ++i)
                painter.record(i);
            if (cancelled(base))
                return false;
            continue;
        }
        bool skipped = false;
        // Goes from the largest blocks to the smallest, so that one test can pass over as many
        // records as possible.
        for (int level = track.lon.levelCount() - 1; level >= 0 && !skipped; --level) {
            const qsizetype size = track.lon.blockSize(level);
            // A block is usable only if it starts at i, ends within this range and exists at this
            // level; beyond to the records belong to another share.
            if (i % size != 0 || i + size > to || i / size >= track.lon.blockCount(level))
                continue;
            double lonLo, lonHi, latLo, latHi;
            if (!track.lon.block(level, i / size, lonLo, lonHi) || !track.lat.block(level, i / size, latLo, latHi))
                continue; // nothing with a finite position: look at the records
            if (painter.skippable(lonLo, lonHi, latLo, latHi)) {
                painter.skip(i, i + size);
                i += size;
                skipped = true;
            }
        }
        // A skip costs about the same whatever the block's size, so it counts as little work.
        if (cancelled(skipped ? 16 : base))
            return false;
        if (skipped)
            continue;
        // No block could be skipped, so one base block is drawn and the levels are tried again, by
        // when more of the canvas may be full.
        const qsizetype end = i + base;
        for (; i < end; ++i)
            painter.record(i);
    }
    return true;
}

} // namespace

// Gives no image only when cancelled. An empty track or an unusable range gives a fully
// transparent one, at least 1 by 1 pixel.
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
    threads = (n < (1 << 18) || track.stride > 1) ? 1 : std::max(1, threads);
    // Rounded up to whole base blocks so that each share can use the pyramids from its first
    // record. Rounding may use up the records early; starts are capped at n, which leaves the last
    // shares empty.
    const qsizetype share = (n / threads + MinMaxPyramid::BASE_BLOCK - 1) / MinMaxPyramid::BASE_BLOCK * MinMaxPyramid::BASE_BLOCK;
    std::vector<qsizetype> starts;
    for (int t = 0; t < threads; ++t) {
        canvases.emplace_back(w, h);
        starts.push_back(std::min(n, t * share));
    }
    starts.push_back(n);
    std::vector<Painter> painters;
    for (int t = 0; t < threads; ++t)
        painters.emplace_back(track, view, canvases[size_t(t)]);
    std::atomic<bool> ok{true};
    if (valid && n > 0) {
        // Each run has a painter and a canvas to itself and shares only the track, which it reads,
        // and the flag, so no lock is needed.
        auto run = [&](int t) {
            if (!paintRange(track, painters[size_t(t)], starts[size_t(t)], starts[size_t(t) + 1], generation, mine))
                ok.store(false);
        };
        if (threads == 1) {
            run(0);
        } else {
            std::vector<std::thread> pool;
            for (int t = 1; t < threads; ++t)
                pool.emplace_back(run, t);
            run(0);
            for (std::thread &th : pool)
                th.join();
        }
    }
    if (!ok.load())
        return std::nullopt;
    Canvas &all = canvases[0];
    for (int t = 1; t < threads; ++t) {
        // The line from the last point of one share into the first of the next.
        Painter &before = painters[size_t(t) - 1];
        if (before.havePrev()) {
            // By now all holds the share before, merged a round ago or, for the first, drawn there
            // directly. The last point's disc is therefore present, as moveTo() requires.
            Painter join(track, view, all);
            join.moveTo(before.prev().x(), before.prev().y());
            for (qsizetype i = starts[size_t(t)]; i < starts[size_t(t) + 1]; ++i) {
                double x, y;
                bool finite;
                if (!join.locate(i, x, y, finite))
                    continue;
                if (finite)
                    join.point(x, y);
                break;
            }
        }
        all.merge(canvases[size_t(t)]);
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRgb rgb = color.rgba();
    const std::vector<quint8> &mask = all.mask();
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const quint8 *m = mask.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            if (m[x])
                line[x] = rgb;
        }
    }
    return image;
}

// ---------------------------------------------------------------------------

TrajectoryLayer::TrajectoryLayer(QCPAxis *keyAxis, QCPAxis *valueAxis, QColor color)
    : QCPLayerable(keyAxis->parentPlot(), QString(), keyAxis->axisRect()),
      m_keyAxis(keyAxis), m_valueAxis(valueAxis), m_color(std::move(color))
{
    // Started in the body, when the members the loop uses have been constructed.
    m_worker = std::thread([this] { workerLoop(); });
}

TrajectoryLayer::~TrajectoryLayer()
{
    {
        // Setting the flag under the mutex keeps the worker from missing it between its test and
        // its wait. Raising the generation cuts a running drawing short, so that join() returns
        // soon.
        std::lock_guard lock(m_mutex);
        m_quit = true;
        ++m_generation;
    }
    m_wake.notify_all();
    m_worker.join();
}

void TrajectoryLayer::setTrack(std::shared_ptr<const TrackSource> track, bool keepImage)
{
    {
        std::lock_guard lock(m_mutex);
        m_track = std::move(track);
        m_pending.reset();
        ++m_generation;
    }
    // Forgetting the request lets the same view be asked for again with the new track. A kept
    // image counts as already requested, so it is not drawn anew until the view changes.
    m_requested.reset();
    if (!keepImage || !m_track)
        m_image = QImage();
    else if (m_image.isNull() == false)
        m_requested = m_imageView;
}

// Leaves m_requested alone; a later setTrack() with keepImage is what marks this image's view as
// requested.
void TrajectoryLayer::showImage(const RasterView &view, const QImage &image)
{
    m_image = image;
    m_imageView = view;
}

RasterView TrajectoryLayer::currentView() const
{
    return {m_keyAxis->range(), m_valueAxis->range(), m_keyAxis->axisRect()->size()};
}

bool TrajectoryLayer::isUpToDate() const
{
    return !m_track || (!m_image.isNull() && m_imageView == currentView() && m_requested && *m_requested == m_imageView);
}

void TrajectoryLayer::requestCurrentView()
{
    if (!m_track)
        return;
    const RasterView view = currentView();
    // Repeated calls for one view must not raise the generation, or they would cancel the very
    // drawing they wait for.
    if (m_requested && *m_requested == view)
        return;
    m_requested = view;
    {
        std::lock_guard lock(m_mutex);
        // Replaces a job not yet taken, so only the newest view waits. The job shares ownership of
        // the track, which stays alive while being drawn even if setTrack() replaces it.
        m_pending = std::make_pair(view, m_track);
        ++m_generation;
    }
    m_wake.notify_all();
}

void TrajectoryLayer::workerLoop()
{
    for (;;) {
        std::pair<RasterView, std::shared_ptr<const TrackSource>> job;
        quint64 generation = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_quit || m_pending.has_value(); });
            if (m_quit)
                return;
            job = std::move(*m_pending);
            m_pending.reset();
            // Read under the same lock that took the job, so number and job belong together and
            // any later request or track makes them differ.
            generation = m_generation.load();
        }
        std::optional<QImage> image = rasterizeTrack(*job.second, job.first, m_color, &m_generation, generation);
        if (!image)
            continue;
        // The queued call runs deliver() on the layer's thread, so the worker never touches
        // m_image or the plot.
        QMetaObject::invokeMethod(this, [this, generation, view = job.first, img = std::move(*image)] {
            deliver(generation, view, img);
        }, Qt::QueuedConnection);
    }
}

void TrajectoryLayer::deliver(quint64 generation, const RasterView &view, const QImage &image)
{
    if (generation != m_generation.load())
        return; // a newer view was asked for meanwhile
    m_image = image;
    m_imageView = view;
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
    emit rasterShown();
}

void TrajectoryLayer::applyDefaultAntialiasingHint(QCPPainter *painter) const
{
    painter->setAntialiasing(false);
}

QRect TrajectoryLayer::clipRect() const
{
    return m_keyAxis->axisRect()->rect();
}

void TrajectoryLayer::draw(QCPPainter *painter)
{
    if (m_image.isNull() || !m_track)
        return;
    // Where the image's view lies in the current one: the same place when up to date,
    // moved and scaled while a new image is on its way.
    const double left = m_keyAxis->coordToPixel(m_imageView.keys.lower);
    const double right = m_keyAxis->coordToPixel(m_imageView.keys.upper);
    const double top = m_valueAxis->coordToPixel(m_imageView.values.upper);
    const double bottom = m_valueAxis->coordToPixel(m_imageView.values.lower);
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom))
        return;
    const QRectF target(left, top, right - left, bottom - top);
    // At equal size the image is placed on whole pixels and copied unscaled, which keeps it sharp,
    // also during a pan. After a zoom the sizes differ and it is stretched until the new one
    // arrives.
    if (std::abs(target.width() - m_image.width()) < 1e-6 && std::abs(target.height() - m_image.height()) < 1e-6)
        painter->drawImage(QPointF(std::round(target.left()), std::round(target.top())), m_image);
    else
        painter->drawImage(target, m_image);
}
