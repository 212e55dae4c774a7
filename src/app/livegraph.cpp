/*
 * Draws a curve of record values as pixel columns instead of a stroked path. setValues copies one
 * field of the table into the graph's own container and notes the lowest and highest finite value,
 * which getValueRange then answers from without a scan. At each replot draw turns the visible
 * points into pixels, lets addSegment widen the covered span of each column a segment touches, and
 * fills those spans as one-pixel-wide rectangles. The span arrays and the pen's half width are set
 * in draw before addSegment reads them.
 */
#include "livegraph.h"

#include <cmath>
#include <limits>

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}

LiveGraph::LiveGraph(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPGraph(keyAxis, valueAxis)
{
    // draw() reduces the points to columns itself, and its fallback to QCPGraph then strokes every
    // point.
    setAdaptiveSampling(false);
}

void LiveGraph::setValues(const RecordTable &table, int field)
{
    const qsizetype n = table.size();
    double lo = inf, hi = -inf;
    // Returns the value to store and widens lo and hi on the way. Infinities become NaN, which
    // draw() treats as a break, and stay out of the bounds.
    auto valueAt = [&](qsizetype i) {
        const double v = table.number(i, field);
        if (!std::isfinite(v))
            return std::numeric_limits<double>::quiet_NaN();
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        return v;
    };
    QCPGraphDataContainer &container = *data();
    // Keys are the positions 0 to n - 1, so a container of the same size already has the right
    // ones and only the values change.
    if (container.size() == n) {
        qsizetype i = 0;
        for (auto it = container.begin(); it != container.end(); ++it, ++i)
            it->value = valueAt(i);
    } else {
        QVector<QCPGraphData> points(n);
        for (qsizetype i = 0; i < n; ++i)
            points[i] = QCPGraphData(double(i), valueAt(i));
        // true tells the container that the points are already sorted by key, which saves a sort.
        container.set(points, true);
    }
    // With no finite value lo is still above hi, and m_valueBounds must not be used.
    m_hasValues = lo <= hi;
    m_valueBounds = QCPRange(lo, hi);
}

QCPRange LiveGraph::getValueRange(bool &foundRange, QCP::SignDomain inSignDomain, const QCPRange &inKeyRange) const
{
    // The stored bounds cover all points and both signs; a default QCPRange means no limit on the
    // keys. Any narrower question goes to the base class.
    if (inSignDomain != QCP::sdBoth || inKeyRange != QCPRange())
        return QCPGraph::getValueRange(foundRange, inSignDomain, inKeyRange);
    foundRange = m_hasValues;
    return m_valueBounds;
}

// Widens the spans of the columns under one segment, in pixel coordinates. Expects x0 <= x1, which
// draw() ensures by refusing reversed key axes.
void LiveGraph::addSegment(double x0, double y0, double x1, double y1)
{
    // Column c is sampled over [c + 0.5 - w/2, c + 0.5 + w/2], where a pen of width w
    // centred on the line reaches the column's pixel centres.
    const int columns = int(m_top.size());
    const double h = m_halfWidth;
    // With x0 = 10.2, x1 = 12.8 and h = 0.5 this gives columns 10 to 12. The limits of 1e9 keep
    // the casts to int defined.
    const int first = std::max(int(std::ceil(std::max(x0 - 0.5 - h, -1e9))), m_left);
    const int last = std::min(int(std::floor(std::min(x1 - 0.5 + h, 1e9))), m_left + columns - 1);
    const double slope = x1 > x0 ? (y1 - y0) / (x1 - x0) : 0;
    for (int c = first; c <= last; ++c) {
        // A vertical segment has no slope to follow, so it gives its whole height to each column
        // it reaches.
        double ya = y0, yb = y1;
        if (x1 > x0) {
            const double a = std::max(x0, c + 0.5 - h), b = std::min(x1, c + 0.5 + h);
            ya = y0 + (a - x0) * slope;
            yb = y0 + (b - x0) * slope;
        }
        if (ya > yb)
            std::swap(ya, yb);
        const int k = c - m_left;
        if (ya < m_top[k])
            m_top[k] = ya;
        if (yb > m_bottom[k])
            m_bottom[k] = yb;
    }
}

void LiveGraph::draw(QCPPainter *painter)
{
    QCPAxis *keys = keyAxis();
    QCPAxis *values = valueAxis();
    // The column method needs keys that grow from left to right and linear axes, and it draws
    // nothing but a plain line.
    if (!keys || !values || keys->orientation() != Qt::Horizontal || lineStyle() != lsLine || !scatterStyle().isNone()
        || keys->scaleType() != QCPAxis::stLinear || values->scaleType() != QCPAxis::stLinear
        || brush().style() != Qt::NoBrush || painter->modes().testFlag(QCPPainter::pmVectorized)
        || keys->rangeReversed()) {
        QCPGraph::draw(painter); // exported vector images get the true line
        return;
    }
    const QRect clip = clipRect();
    m_left = clip.left();
    // An untouched column keeps top above bottom, which is how the loop over the columns below
    // knows to skip it.
    m_top.assign(size_t(std::max(0, clip.width())), inf);
    m_bottom.assign(m_top.size(), -inf);
    m_halfWidth = std::max(0.5, pen().widthF() / 2);

    const QCPGraphDataContainer &container = *data();
    auto it = container.findBegin(keys->range().lower);
    const auto end = container.findEnd(keys->range().upper);
    // Far off-screen points are kept within a band around the panel, where the line
    // between them crosses the same pixels.
    const double yLimitLo = clip.top() - 1e6, yLimitHi = clip.bottom() + 1e6;
    // Both axes are linear: pixel = offset + scale * coordinate.
    const double kx0 = keys->coordToPixel(0), kx = keys->coordToPixel(1) - kx0;
    const double vy0 = values->coordToPixel(0), vy = values->coordToPixel(1) - vy0;
    bool havePrevious = false;
    double px = 0, py = 0;
    for (; it != end; ++it) {
        // The next point starts a new piece, so a single value between two gaps leaves no mark.
        if (std::isnan(it->value)) {
            havePrevious = false;
            continue;
        }
        const double x = kx0 + kx * it->key;
        const double y = std::clamp(vy0 + vy * it->value, yLimitLo, yLimitHi);
        if (havePrevious)
            addSegment(px, py, x, y);
        px = x;
        py = y;
        havePrevious = true;
    }

    // Rows whose centres lie within half the pen's width of the run; at least one.
    m_runs.clear();
    const double h = m_halfWidth;
    for (size_t k = 0; k < m_top.size(); ++k) {
        if (m_top[k] > m_bottom[k])
            continue;
        // A span from 10.2 to 12.9 with h = 0.5 fills rows 10 to 12.
        int top = int(std::ceil(m_top[k] - h - 0.5));
        int bottom = int(std::floor(m_bottom[k] + h - 0.5));
        if (top > bottom)
            top = bottom = int(std::floor((m_top[k] + m_bottom[k]) / 2));
        // A span wholly above or below the panel ends with top > bottom here and is dropped.
        top = std::max(top, clip.top());
        bottom = std::min(bottom, clip.bottom());
        if (top <= bottom)
            m_runs.append(QRect(m_left + int(k), top, 1, bottom - top + 1));
    }
    if (m_runs.isEmpty())
        return;
    // The rectangles are filled in the pen's colour without an outline or smoothing, so each
    // covers exactly its own pixels.
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen().color());
    painter->setAntialiasing(false);
    painter->drawRects(m_runs);
}
