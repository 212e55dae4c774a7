#include "plots/rungraph.h"

#include <cmath>
#include <limits>

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();

// Without SSE4.1 (the x86-64 baseline) std::floor and std::ceil are calls into libm;
// coordinates here lie within a few million pixels, where a conversion does.
int floorInt(double v)
{
    const int i = int(v);
    return i - int(v < double(i));
}

int ceilInt(double v)
{
    const int i = int(v);
    return i + int(v > double(i));
}
} // namespace

RunGraph::RunGraph(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPGraph(keyAxis, valueAxis)
{
    setAdaptiveSampling(false);
}

void RunGraph::setValues(const RecordTable &table, int field, qint64 first)
{
    const qsizetype n = table.size();
    QCPGraphDataContainer &container = *data();
    auto finite = [](double v) { return std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN(); };
    if (container.size() == n) {
        // The same records moved on: the values kept move down, only the new ones are read.
        const qint64 moved = m_first >= 0 && first > m_first && first - m_first < n ? first - m_first : 0;
        QCPGraphData *points = &*container.begin();
        for (qsizetype i = 0; i + moved < n && moved > 0; ++i)
            points[i].value = points[i + moved].value;
        const qsizetype from = moved > 0 ? n - moved : 0;
        table.forEachNumber(field, from, n - from, [&](qsizetype i, double v) { points[from + i].value = finite(v); });
    } else {
        QVector<QCPGraphData> points(n);
        table.forEachNumber(field, 0, n, [&](qsizetype i, double v) { points[i] = QCPGraphData(double(i), finite(v)); });
        container.set(points, true);
    }
    m_first = first;
    // Four running bounds: one would wait on the one before for every value. NaN (a
    // gap) compares false and is passed over.
    double lo[4] = {inf, inf, inf, inf}, hi[4] = {-inf, -inf, -inf, -inf};
    const QCPGraphData *points = n > 0 ? &*container.constBegin() : nullptr;
    for (qsizetype i = 0; i < n; ++i) {
        const double v = points[i].value;
        lo[i & 3] = v < lo[i & 3] ? v : lo[i & 3];
        hi[i & 3] = v > hi[i & 3] ? v : hi[i & 3];
    }
    m_valuesSet = true;
    m_valueBounds = QCPRange(std::min({lo[0], lo[1], lo[2], lo[3]}), std::max({hi[0], hi[1], hi[2], hi[3]}));
    m_hasValues = m_valueBounds.lower <= m_valueBounds.upper;
}

QCPRange RunGraph::getValueRange(bool &foundRange, QCP::SignDomain inSignDomain, const QCPRange &inKeyRange) const
{
    if (!m_valuesSet || inSignDomain != QCP::sdBoth || inKeyRange != QCPRange())
        return QCPGraph::getValueRange(foundRange, inSignDomain, inKeyRange);
    foundRange = m_hasValues;
    return m_valueBounds;
}

void RunGraph::addShortSegment(double x0, double y0, double x1, double y1)
{
    // A segment less than a pixel wide, as dense data has thousands of: what the pen
    // covers of it on column c's centre line is, to within a pixel and never less, the
    // part of the segment within half the width of that line, widened up and down by
    // what the pen reaches there. No square root; one division.
    const double h = m_halfWidth;
    const int columns = int(m_top.size());
    const int leftmost = m_left;
    const double xa = std::min(x0, x1), xb = std::max(x0, x1);
    const int first = std::max(ceilInt(xa - h - 0.5), leftmost);
    const int last = std::min(floorInt(xb + h - 0.5), leftmost + columns - 1);
    double *top = m_top.data() - leftmost;
    double *bottom = m_bottom.data() - leftmost;
    const double dx = x1 - x0, dy = y1 - y0;
    const double slope = std::abs(dx) > 1e-12 ? dy / dx : 0;
    // Up and down, the pen reaches half its width times the cosine of the segment's
    // angle, which |dx| / |dy| bounds from above for a steep one.
    const double w = std::abs(dy) > std::abs(dx) ? h * (std::abs(dx) / std::abs(dy)) : h;
    for (int c = first; c <= last; ++c) {
        const double left = c + 0.5 - h, right = c + 0.5 + h;
        double ya = xa >= left ? (x0 <= x1 ? y0 : y1) : y0 + (left - x0) * slope;
        double yb = xb <= right ? (x0 <= x1 ? y1 : y0) : y0 + (right - x0) * slope;
        if (ya > yb)
            std::swap(ya, yb);
        if (ya - w < top[c])
            top[c] = ya - w;
        if (yb + w > bottom[c])
            bottom[c] = yb + w;
    }
}

template <typename ToX, typename ToY>
bool RunGraph::addDense(const QCPGraphData *points, qsizetype count, ToX toX, ToY toY, int firstColumn, int lastColumn)
{
    // What addShortSegment adds for every segment, in two passes that need no branch
    // for most segments: first each segment's rows with the pen's reach (as it adds them
    // for a column it lies within wholly), then for each column the segments it holds
    // wholly from those, and the one or two it holds in part, clipped to it. False,
    // adding nothing, where a segment is wider than a pixel.
    if (count < 2)
        return true;
    const qsizetype segments = count - 1;
    m_x.resize(size_t(count));
    m_y.resize(size_t(count));
    m_lo.resize(size_t(segments));
    m_hi.resize(size_t(segments));
    m_w.resize(size_t(segments));
    double *__restrict x = m_x.data();
    double *__restrict y = m_y.data();
    double *__restrict lo = m_lo.data();
    double *__restrict hi = m_hi.data();
    double *__restrict reach = m_w.data();
    for (qsizetype i = 0; i < count; ++i) {
        x[i] = toX(points[i].key);
        y[i] = toY(points[i].value); // NaN stays NaN: a gap
    }
    const double h = m_halfWidth;
    // Four running maxima: one would wait on the one before for every segment.
    double widest[4] = {0, 0, 0, 0};
    for (qsizetype s = 0; s < segments; ++s) {
        const double dx = x[s + 1] - x[s];
        widest[s & 3] = dx > widest[s & 3] ? dx : widest[s & 3];
    }
    if (std::max({widest[0], widest[1], widest[2], widest[3]}) > 1)
        return false;
    // Branch-free, so that the compiler does two or four segments at a time.
    for (qsizetype s = 0; s < segments; ++s) {
        const double y0 = y[s], y1 = y[s + 1];
        const double dx = x[s + 1] - x[s], dy = std::abs(y1 - y0);
        // dy > dx ? h dx / dy : h (0 / 0, a repeated point, gives h too).
        const double q = dx / dy;
        const double w = h * (q < 1 ? q : 1.0);
        const bool gap = (y0 != y0) | (y1 != y1); // NaN: a gap
        reach[s] = w;
        lo[s] = gap ? inf : (y0 < y1 ? y0 : y1) - w;
        hi[s] = gap ? -inf : (y0 < y1 ? y1 : y0) + w;
    }
    double *__restrict tops = m_top.data();
    double *__restrict bottoms = m_bottom.data();
    // Segments [a, b] touch column c's line: the first ends at or after its left edge,
    // the last begins at or before its right edge. Both only move right.
    qsizetype a = 0, b = -1;
    for (int k = std::max(0, firstColumn); k <= lastColumn && k < int(m_top.size()); ++k) {
        const int c = m_left + k;
        const double left = c + 0.5 - h, right = c + 0.5 + h;
        while (a < segments && x[a + 1] < left)
            ++a;
        while (b + 1 < segments && x[b + 1] <= right)
            ++b;
        if (a > b)
            continue;
        double top = tops[k], bottom = bottoms[k];
        for (qsizetype s = a + 1; s < b; ++s) {
            top = std::min(top, lo[s]);
            bottom = std::max(bottom, hi[s]);
        }
        // The first and the last in part, as addShortSegment clips them.
        for (qsizetype s : {a, b}) {
            if (lo[s] <= hi[s]) {
                const double x0 = x[s], y0 = y[s], x1 = x[s + 1], y1 = y[s + 1];
                const double slope = x1 - x0 > 1e-12 ? (y1 - y0) / (x1 - x0) : 0;
                double ya = x0 >= left ? y0 : y0 + (left - x0) * slope;
                double yb = x1 <= right ? y1 : y0 + (right - x0) * slope;
                if (ya > yb)
                    std::swap(ya, yb);
                top = std::min(top, ya - reach[s]);
                bottom = std::max(bottom, yb + reach[s]);
            }
            if (a == b)
                break;
        }
        tops[k] = top;
        bottoms[k] = bottom;
    }
    return true;
}

template <typename ToX, typename ToY>
bool RunGraph::redoColumns(const QCPGraphData *points, qsizetype count, ToX toX, ToY toY, int firstColumn, int lastColumn)
{
    lastColumn = std::min(lastColumn, int(m_top.size()) - 1);
    if (firstColumn > lastColumn)
        return true;
    std::fill(m_top.begin() + firstColumn, m_top.begin() + lastColumn + 1, inf);
    std::fill(m_bottom.begin() + firstColumn, m_bottom.begin() + lastColumn + 1, -inf);
    // The records whose segments can reach those columns: keys are 0 .. count - 1, and
    // toX(key) grows by less than a pixel a key.
    const double x0 = toX(0), perKey = count > 1 ? toX(double(count - 1)) - x0 : 0;
    auto keyAt = [&](double px) { return perKey > 0 ? (px - x0) / perKey * double(count - 1) : 0.0; };
    const double h = m_halfWidth;
    const qsizetype from = std::clamp<qsizetype>(qsizetype(std::floor(keyAt(m_left + firstColumn + 0.5 - h - 1))) - 1, 0, count - 1);
    const qsizetype to = std::clamp<qsizetype>(qsizetype(std::ceil(keyAt(m_left + lastColumn + 0.5 + h + 1))) + 1, 0, count - 1);
    return addDense(points + from, to - from + 1, toX, toY, firstColumn, lastColumn);
}

void RunGraph::addSegment(double x0, double y0, double x1, double y1, bool capStart, bool capEnd)
{
    if (std::abs(x1 - x0) <= 1) {
        addShortSegment(x0, y0, x1, y1);
        return;
    }
    // A stroked segment covers a rectangle as wide as the pen around it, lengthened by
    // half the pen's width where the line begins or ends (square caps); where segments
    // meet, the join adds nothing that a pixel of tolerance does not cover. Column c
    // gets the stretch of the rectangles over its pixel centres' line x = c + 0.5:
    // the points there whose distance across the segment is at most half the width
    // and whose position along it lies within the lengthened segment.
    // Thousands of these run on every live refresh: one square root and two divisions.
    const double h = m_halfWidth;
    const double dx = x1 - x0, dy = y1 - y0, length = std::sqrt(dx * dx + dy * dy);
    constexpr double tiny = 1e-12;
    const bool flat = !(length > 0);
    const double inv = flat ? 0 : 1 / length;
    const double ux = flat ? 1 : dx * inv, uy = dy * inv; // ux >= 0: keys ascend
    const double s0 = capStart || flat ? h : 0, s1 = capEnd || flat ? h : 0;
    const double bx = x0 - ux * s0, by = y0 - uy * s0;
    const double along = length + s0 + s1;
    // The rectangle's horizontal extent.
    const double reach = std::abs(uy) * h;
    const double ex = bx + ux * along;
    const double left = std::min(bx, ex) - reach, right = std::max(bx, ex) + reach;
    const int columns = int(m_top.size());
    const int leftmost = m_left;
    const int first = std::max(int(std::ceil(std::max(left - 0.5, -1e9))), leftmost);
    const int last = std::min(int(std::floor(std::min(right - 0.5, 1e9))), leftmost + columns - 1);
    if (first > last)
        return;
    constexpr double huge = 1e300;
    // 1/ux and 1/uy from one division: length / dx and length / dy.
    const bool acrossBound = ux > tiny, alongBound = std::abs(uy) > tiny;
    double invUx = 0, invUy = 0;
    if (acrossBound && alongBound) {
        const double r = length / (dx * dy);
        invUx = dy * r;
        invUy = dx * r;
    } else if (acrossBound) {
        invUx = flat ? 1 : length / dx;
    } else if (alongBound) {
        invUy = length / dy;
    }
    double *top = m_top.data() - leftmost;
    double *bottom = m_bottom.data() - leftmost;
    for (int c = first; c <= last; ++c) {
        const double rx = c + 0.5 - bx;
        double lo = -huge, hi = huge;
        // Across: |-rx * uy + (y - by) * ux| <= h.
        if (acrossBound) {
            lo = by + (rx * uy - h) * invUx;
            hi = by + (rx * uy + h) * invUx;
        } else if (std::abs(rx) > h) {
            continue;
        }
        // Along: 0 <= rx * ux + (y - by) * uy <= along.
        if (alongBound) {
            double a = by - rx * ux * invUy, b = by + (along - rx * ux) * invUy;
            if (a > b)
                std::swap(a, b);
            lo = std::max(lo, a);
            hi = std::min(hi, b);
        } else if (rx * ux < 0 || rx * ux > along) {
            continue;
        }
        if (lo > hi)
            continue;
        if (lo < top[c])
            top[c] = lo;
        if (hi > bottom[c])
            bottom[c] = hi;
    }
}

void RunGraph::draw(QCPPainter *painter)
{
    QCPAxis *keys = keyAxis();
    QCPAxis *values = valueAxis();
    if (!keys || !values || keys->orientation() != Qt::Horizontal || lineStyle() != lsLine || !scatterStyle().isNone()
        || keys->scaleType() != QCPAxis::stLinear || values->scaleType() != QCPAxis::stLinear
        || brush().style() != Qt::NoBrush || painter->modes().testFlag(QCPPainter::pmVectorized)
        || !painter->paintEngine() || painter->paintEngine()->type() != QPaintEngine::Raster
        || keys->rangeReversed() || values->range().size() <= 0 || keys->range().size() <= 0) {
        QCPGraph::draw(painter); // SVG and PDF images get the true line
        return;
    }
    // Runs of device pixels: on a high-density screen a pixel column is 1/dpr wide.
    const double dpr = painter->device() ? std::max(1.0, painter->device()->devicePixelRatioF()) : 1.0;
    const QRect logicalClip = clipRect();
    const QRect clip(qRound(logicalClip.left() * dpr), qRound(logicalClip.top() * dpr),
                     qRound(logicalClip.width() * dpr), qRound(logicalClip.height() * dpr));
    const double h = std::max(0.5, pen().widthF() * dpr / 2);
    const int columns = std::max(0, clip.width());

    const QCPGraphDataContainer &container = *data();
    auto it = container.findBegin(keys->range().lower);
    const auto end = container.findEnd(keys->range().upper);
    // Far off-screen points are kept within a band around the panel, where the line
    // between them crosses the same pixels.
    const double yLimitLo = clip.top() - 1e6, yLimitHi = clip.bottom() + 1e6;
    const double xLimitLo = clip.left() - 1e6, xLimitHi = clip.right() + 1e6;
    // Both axes are linear: pixel = where the range begins + scale * (coordinate -
    // range begin). Relative to the range, so that large keys (record indices of a
    // long file) or values keep their precision when zoomed in.
    const double kLo = keys->range().lower, vLo = values->range().lower;
    const double kx0 = keys->coordToPixel(kLo) * dpr, kx = (keys->coordToPixel(keys->range().upper) * dpr - kx0) / keys->range().size();
    const double vy0 = values->coordToPixel(vLo) * dpr, vy = (values->coordToPixel(values->range().upper) * dpr - vy0) / values->range().size();
    const View view{clip, h, kLo, kx0, kx, vLo, vy0, vy, container.size()};
    // Points less than a pixel apart on average, as the live curves' are: every segment
    // is likely short.
    const qsizetype count = end - it;
    if (count >= 2 && kx > 0 && (std::prev(end)->key - it->key) * kx < double(count - 1)) {
        // A live curve that has only moved on by some records since the last draw, in the
        // same view: the columns both show are moved by whole pixels, and only those at
        // either end computed. Its keys are then drawn up to half a pixel off the axis.
        const bool whole = m_first >= 0 && it == container.constBegin() && end == container.constEnd() && it->key == 0
                           && std::prev(end)->key == double(count - 1);
        const qint64 moved = m_first - m_drawnFirst;
        const double shift = m_shift + kx * double(moved);
        const int by = whole && m_drawn == view && moved >= 0 && moved < count && shift < columns - 1 ? int(std::lround(shift)) : -1;
        const double pixelShift = by >= 0 ? shift - by : 0;
        auto toX = [&](double key) { return std::clamp(kx0 + kx * (key - kLo) + pixelShift, xLimitLo, xLimitHi); };
        auto toY = [&](double value) { return std::clamp(vy0 + vy * (value - vLo), yLimitLo, yLimitHi); };
        bool dense;
        if (by >= 0) {
            std::move(m_top.begin() + by, m_top.end(), m_top.begin());
            std::move(m_bottom.begin() + by, m_bottom.end(), m_bottom.begin());
            // The columns left of where the records now begin (what has left the view),
            // and from where the last draw's records end to the right edge.
            const int begins = floorInt(toX(0) + h + 2) - m_left;
            const int ended = floorInt(toX(double(count - 1 - moved)) - h - 2) - m_left;
            dense = redoColumns(&*it, count, toX, toY, 0, begins) && redoColumns(&*it, count, toX, toY, std::max(ended, 0), columns - 1);
        } else {
            m_left = clip.left();
            m_top.assign(size_t(columns), inf);
            m_bottom.assign(m_top.size(), -inf);
            m_halfWidth = h;
            dense = addDense(&*it, count, toX, toY, 0, columns - 1);
        }
        if (dense) {
            m_drawn = whole ? view : View{};
            m_drawnFirst = m_first;
            m_shift = pixelShift;
            drawRuns(painter, clip, dpr);
            return;
        }
    }
    m_drawn = View{};
    m_shift = 0;
    m_left = clip.left();
    m_top.assign(size_t(columns), inf);
    m_bottom.assign(m_top.size(), -inf);
    m_halfWidth = h;
    // Points of the line so far: the one before the last, and the last. A segment is
    // added once it is known whether the line goes on after it.
    int points = 0;
    double qx = 0, qy = 0, px = 0, py = 0;
    bool firstSegment = true;
    auto endLine = [&] {
        if (points >= 2)
            addSegment(qx, qy, px, py, firstSegment, true);
        points = 0;
        firstSegment = true;
    };
    for (; it != end; ++it) {
        if (std::isnan(it->value)) {
            endLine();
            continue;
        }
        const double x = std::clamp(kx0 + kx * (it->key - kLo), xLimitLo, xLimitHi);
        const double y = std::clamp(vy0 + vy * (it->value - vLo), yLimitLo, yLimitHi);
        if (points >= 2) {
            addSegment(qx, qy, px, py, firstSegment, false);
            firstSegment = false;
        }
        qx = px;
        qy = py;
        px = x;
        py = y;
        ++points;
    }
    endLine();
    drawRuns(painter, clip, dpr);
}

void RunGraph::drawRuns(QCPPainter *painter, const QRect &clip, double dpr)
{
    // The rows whose centres the strokes cover.
    auto rows = [&](size_t k, int &top, int &bottom) {
        if (!(m_top[k] <= m_bottom[k]))
            return false;
        top = std::max(ceilInt(m_top[k] - 0.5), clip.top());
        bottom = std::min(floorInt(m_bottom[k] - 0.5), clip.bottom());
        return top <= bottom;
    };
    QRect limit;
    if (QImage *image = directTarget(painter, dpr, limit)) {
        // The raster engine fills a rectangle row by row with a call for each: a run a
        // pixel wide costs a call a pixel, most of a live refresh. An opaque colour is
        // stored straight into the image's pixels instead, as that fill would.
        const quint32 pixel = pen().color().rgba(); // opaque: the same in all three formats
        // The painter writes into these same bytes; a non-const scan line would detach
        // the image from the one it paints.
        auto *bits = const_cast<uchar *>(image->constBits());
        const qsizetype stride = image->bytesPerLine();
        const size_t from = size_t(std::clamp(limit.left() - m_left, 0, int(m_top.size())));
        const size_t to = size_t(std::clamp(limit.right() + 1 - m_left, 0, int(m_top.size())));
        for (size_t k = from; k < to; ++k) {
            int top, bottom;
            if (!rows(k, top, bottom))
                continue;
            top = std::max(top, limit.top());
            bottom = std::min(bottom, limit.bottom());
            uchar *line = bits + top * stride + qsizetype(m_left + int(k)) * 4;
            for (int y = top; y <= bottom; ++y, line += stride)
                *reinterpret_cast<quint32 *>(line) = pixel;
        }
        return;
    }
    m_runs.clear();
    for (size_t k = 0; k < m_top.size(); ++k) {
        int top, bottom;
        if (rows(k, top, bottom))
            m_runs.append(QRect(m_left + int(k), top, 1, bottom - top + 1));
    }
    if (m_runs.isEmpty())
        return;
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen().color());
    painter->setAntialiasing(false);
    if (dpr == 1) {
        painter->drawRects(m_runs); // whole-pixel rectangles: the raster engine's fast path
        return;
    }
    painter->save();
    painter->scale(1 / dpr, 1 / dpr);
    painter->drawRects(m_runs);
    painter->restore();
}

QImage *RunGraph::directTarget(QCPPainter *painter, double dpr, QRect &limit) const
{
    const QColor color = pen().color();
    QPaintEngine *engine = painter->paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || color.alpha() != 255
        || painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || !painter->worldTransform().isIdentity())
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32 && format != QImage::Format_RGB32)
        return nullptr;
    limit = image->rect();
    if (painter->hasClipping()) {
        if (painter->clipRegion().rectCount() != 1)
            return nullptr;
        const QRectF c = painter->clipBoundingRect();
        limit &= QRectF(c.left() * dpr, c.top() * dpr, c.width() * dpr, c.height() * dpr).toAlignedRect();
    }
    return limit.isEmpty() ? nullptr : image;
}
