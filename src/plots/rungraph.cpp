#include "rungraph.h"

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

void RunGraph::setValues(const RecordTable &table, int field)
{
    const qsizetype n = table.size();
    double lo = inf, hi = -inf;
    auto finite = [&](double v) {
        if (!std::isfinite(v))
            return std::numeric_limits<double>::quiet_NaN();
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        return v;
    };
    QCPGraphDataContainer &container = *data();
    if (container.size() == n) {
        auto it = container.begin();
        table.forEachNumber(field, 0, n, [&](qsizetype, double v) { (it++)->value = finite(v); });
    } else {
        QVector<QCPGraphData> points(n);
        table.forEachNumber(field, 0, n, [&](qsizetype i, double v) { points[i] = QCPGraphData(double(i), finite(v)); });
        container.set(points, true);
    }
    m_valuesSet = true;
    m_hasValues = lo <= hi;
    m_valueBounds = QCPRange(lo, hi);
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
    const double w = std::abs(dy) > std::abs(dx) ? h * std::abs(dx) / std::abs(dy) : h;
    for (int c = first; c <= last; ++c) {
        const double from = c + 0.5 - h, to = c + 0.5 + h;
        double ya = xa >= from ? (x0 <= x1 ? y0 : y1) : y0 + (from - x0) * slope;
        double yb = xb <= to ? (x0 <= x1 ? y1 : y0) : y0 + (to - x0) * slope;
        if (ya > yb)
            std::swap(ya, yb);
        if (ya - w < top[c])
            top[c] = ya - w;
        if (yb + w > bottom[c])
            bottom[c] = yb + w;
    }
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
    m_left = clip.left();
    m_top.assign(size_t(std::max(0, clip.width())), inf);
    m_bottom.assign(m_top.size(), -inf);
    m_halfWidth = std::max(0.5, pen().widthF() * dpr / 2);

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

    // The rows whose centres the strokes cover.
    m_runs.clear();
    for (size_t k = 0; k < m_top.size(); ++k) {
        if (m_top[k] > m_bottom[k])
            continue;
        const int top = std::max(int(std::ceil(m_top[k] - 0.5)), clip.top());
        const int bottom = std::min(int(std::floor(m_bottom[k] - 0.5)), clip.bottom());
        if (top <= bottom)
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
