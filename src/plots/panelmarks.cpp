// What the panels mark over the records they show: a chosen stretch (a band, and a
// ring on the track), and runs of records (a strip along the top).
#include "plots/panelset.h"

#include "analysis/dataset.h"
#include "analysis/readouts.h"
#include "plots/plotpanels.h"

void PanelSet::showRecords(qsizetype first, qsizetype last)
{
    if (!m_data || m_data->isEmpty())
        return;
    setFollowing(false);
    const double margin = std::max(20.0, 0.5 * double(last - first + 1));
    const QCPRange keys(double(first) - margin, double(last) + margin);
    const Pyramids &detail = m_data->pyramids();
    const FieldRoles &roles = m_data->roles();
    for (QCustomPlot *plot : {m_waveform, m_altitude}) {
        plot->xAxis->setRange(keys);
        // The values of the records in view, from the detail where it is built.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        const QList<int> fields = plot == m_waveform ? roles.channels : QList<int>{roles.altitude};
        const qsizetype a = std::clamp<qsizetype>(qsizetype(keys.lower), 0, m_data->size()),
                        b = std::clamp<qsizetype>(qsizetype(keys.upper) + 1, 0, m_data->size());
        for (int f : fields) {
            const qsizetype at = roles.pyramidFields().indexOf(f);
            double l, h;
            if (detail.isReady() && at >= 0 && at < detail.fields().size() && detail.fields()[at].range(a, b, l, h)) {
                lo = std::min(lo, l);
                hi = std::max(hi, h);
            }
        }
        if (lo <= hi)
            plot->yAxis->setRange(plotpanels::withMargin(QCPRange(lo, hi)));
    }
    // The records themselves, marked on both.
    clearMarks();
    for (QCustomPlot *plot : {m_waveform, m_altitude}) {
        auto *mark = new QCPItemRect(plot);
        mark->setObjectName(QStringLiteral("event_mark"));
        mark->topLeft->setTypeX(QCPItemPosition::ptPlotCoords);
        mark->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
        mark->bottomRight->setTypeX(QCPItemPosition::ptPlotCoords);
        mark->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
        mark->topLeft->setCoords(double(first) - 0.5, 0);
        mark->bottomRight->setCoords(double(last) + 0.5, 1);
        mark->setPen(QPen(QColor(255, 160, 0, 200)));
        mark->setBrush(QColor(255, 193, 7, 60));
        mark->setSelectable(false);
        m_marks.append(mark);
        plot->replot();
    }
    // On the track: a ring where the event begins (its first record with a position,
    // looked for among its first records only, so that a long event costs no wait).
    if (roles.hasTrack()) {
        const RecordTable &table = m_data->records();
        for (qsizetype i = first; i <= std::min(last, first + 100000); ++i) {
            const double lon = table.number(i, roles.longitude), lat = table.number(i, roles.latitude);
            if (!gps::hasPosition(lon, lat))
                continue;
            auto *ring = new QCPItemEllipse(m_trajectory);
            ring->setObjectName(QStringLiteral("event_mark"));
            // A ring of 16 pixels around the position, whatever the zoom.
            ring->topLeft->setType(QCPItemPosition::ptAbsolute);
            ring->bottomRight->setType(QCPItemPosition::ptAbsolute);
            auto *at = new QCPItemTracer(m_trajectory);
            at->setObjectName(QStringLiteral("event_mark"));
            placeOnTrack(at, lon, lat);
            at->setStyle(QCPItemTracer::tsNone);
            ring->topLeft->setParentAnchor(at->position);
            ring->bottomRight->setParentAnchor(at->position);
            ring->topLeft->setCoords(-8, -8);
            ring->bottomRight->setCoords(8, 8);
            ring->setPen(QPen(QColor(255, 143, 0), 3));
            m_marks << ring << at;
            m_trajectory->replot();
            break;
        }
    }
}

// Runs of records as a strip along the top of a panel: each run at least 3 pixels wide,
// runs closer than a pixel drawn as one. Only the runs in view are looked at, a pixel
// at a time, so millions of them cost no more than a few hundred.
class RunStrip : public QCPLayerable
{
public:
    RunStrip(QCustomPlot *plot) : QCPLayerable(plot) { setObjectName(QStringLiteral("event_strip")); }
    QList<std::pair<qsizetype, qsizetype>> runs;

protected:
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override { painter->setAntialiasing(false); }
    void draw(QCPPainter *painter) override
    {
        QCPAxis *x = parentPlot()->xAxis;
        const QRect area = parentPlot()->axisRect()->rect();
        auto firstEndingAfter = [&](double key) {
            return std::lower_bound(runs.cbegin(), runs.cend(), key, [](const auto &r, double k) { return double(r.second) + 0.5 < k; });
        };
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(255, 143, 0, 200));
        for (auto r = firstEndingAfter(x->range().lower); r != runs.cend() && double(r->first) - 0.5 <= x->range().upper;) {
            const double a = std::max<double>(area.left(), x->coordToPixel(double(r->first) - 0.5));
            double b = std::min<double>(area.right(), x->coordToPixel(double(r->second) + 0.5));
            b = std::max(b, a + 3); // a single record stays visible
            painter->drawRect(QRectF(a, area.top(), b - a, 8));
            // On to the first run that ends past this pixel.
            const auto next = firstEndingAfter(x->pixelToCoord(b + 1));
            r = next > r ? next : r + 1;
        }
    }
};

void PanelSet::setMarks(const QList<std::pair<qsizetype, qsizetype>> &runs)
{
    if (m_strips.isEmpty()) {
        for (QCustomPlot *plot : {m_waveform, m_altitude})
            m_strips.append(new RunStrip(plot));
    }
    for (RunStrip *strip : std::as_const(m_strips)) {
        strip->runs = runs;
        strip->parentPlot()->replot();
    }
}

QList<std::pair<qsizetype, qsizetype>> PanelSet::marks() const
{
    return m_strips.isEmpty() ? QList<std::pair<qsizetype, qsizetype>>() : m_strips.first()->runs;
}

void PanelSet::clearMarks()
{
    for (QCPAbstractItem *mark : std::as_const(m_marks))
        mark->parentPlot()->removeItem(mark);
    m_marks.clear();
}

// Gaps in the records as dashed lines across a panel, where the records on each side
// meet, in the view's own keys (following the newest records, those count from the
// first drawn).
class GapLines : public QCPLayerable
{
public:
    GapLines(QCustomPlot *plot, const PanelSet &panels) : QCPLayerable(plot), m_panels(panels) { setObjectName(QStringLiteral("gap_lines")); }
    QList<qsizetype> after;

protected:
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override { painter->setAntialiasing(false); }
    void draw(QCPPainter *painter) override
    {
        QCPAxis *x = parentPlot()->xAxis;
        const QRect area = parentPlot()->axisRect()->rect();
        painter->setPen(QPen(QColor(211, 47, 47), 2, Qt::DashLine));
        for (const qsizetype a : std::as_const(after)) {
            const double key = double(a - m_panels.firstShown()) - 0.5;
            if (x->range().contains(key)) {
                const double px = x->coordToPixel(key);
                painter->drawLine(QLineF(px, area.top(), px, area.bottom()));
            }
        }
    }

private:
    const PanelSet &m_panels;
};

void PanelSet::setGaps(const QList<qsizetype> &afterRecords)
{
    if (m_gapLines.isEmpty() && afterRecords.isEmpty())
        return;
    if (m_gapLines.isEmpty()) {
        for (QCustomPlot *plot : {m_waveform, m_altitude})
            m_gapLines.append(new GapLines(plot, *this));
    }
    for (GapLines *lines : std::as_const(m_gapLines)) {
        lines->after = afterRecords;
        lines->parentPlot()->replot(QCustomPlot::rpQueuedReplot);
    }
    // On the track: a cross where the records stopped (the last position before the gap,
    // looked for among the last records before it only).
    for (QCPAbstractItem *cross : std::as_const(m_gapCrosses))
        m_trajectory->removeItem(cross);
    m_gapCrosses.clear();
    if (m_data && m_data->roles().hasTrack()) {
        const RecordTable &table = m_data->records();
        const FieldRoles &roles = m_data->roles();
        for (const qsizetype a : afterRecords) {
            for (qsizetype i = std::min(a, table.size()) - 1; i >= std::max<qsizetype>(0, a - 100000); --i) {
                const double lon = table.number(i, roles.longitude), lat = table.number(i, roles.latitude);
                if (!gps::hasPosition(lon, lat))
                    continue;
                auto *cross = new QCPItemTracer(m_trajectory);
                cross->setObjectName(QStringLiteral("gap_mark"));
                placeOnTrack(cross, lon, lat);
                cross->setStyle(QCPItemTracer::tsPlus);
                cross->setSize(14);
                cross->setPen(QPen(QColor(211, 47, 47), 3));
                m_gapCrosses.append(cross);
                break;
            }
        }
    }
    m_trajectory->replot(QCustomPlot::rpQueuedReplot);
}

QList<qsizetype> PanelSet::gaps() const
{
    return m_gapLines.isEmpty() ? QList<qsizetype>() : m_gapLines.first()->after;
}
