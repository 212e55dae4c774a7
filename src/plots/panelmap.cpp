// The base map under the track: Web Mercator tiles, the track and its marks projected
// onto them, equal scales on both axes, degrees on the ticks.
#include "plots/panelset.h"

#include "maps/webmercator.h"
#include "plots/lodseries.h"
#include "plots/maptilelayer.h"

namespace {

// Ticks at round degrees of an axis in Web Mercator metres.
class DegreeTicker : public QCPAxisTicker
{
public:
    explicit DegreeTicker(bool latitude) : m_latitude(latitude) {}

    void generate(const QCPRange &range, const QLocale &locale, QChar formatChar, int precision, QVector<double> &ticks,
                  QVector<double> *subTicks, QVector<QString> *tickLabels) override
    {
        const QCPRange degrees(toDegrees(range.lower), toDegrees(range.upper));
        QCPAxisTicker::generate(degrees, locale, formatChar, precision, ticks, subTicks, tickLabels);
        for (double &t : ticks)
            t = toMetres(t);
        if (subTicks) {
            for (double &t : *subTicks)
                t = toMetres(t);
        }
    }

private:
    double toDegrees(double v) const { return m_latitude ? webmercator::latitude(v) : webmercator::longitude(v); }
    double toMetres(double v) const { return m_latitude ? webmercator::y(v) : webmercator::x(v); }
    bool m_latitude;
};

} // namespace

void PanelSet::setBaseMap(std::shared_ptr<TileSource> tiles)
{
    const bool mercator = bool(tiles);
    m_mapTiles->setSource(std::move(tiles));
    if (m_trajSeries->isMercator() != mercator) {
        // What was placed in the other plane is placed again.
        const QCPRange keys = m_trajectory->xAxis->range(), values = m_trajectory->yAxis->range();
        const QPointF a = trackPosition({keys.lower, values.lower}), b = trackPosition({keys.upper, values.upper});
        m_trajSeries->setMercator(mercator);
        m_trajectory->xAxis->setTicker(mercator ? QSharedPointer<QCPAxisTicker>(new DegreeTicker(false)) : QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        m_trajectory->yAxis->setTicker(mercator ? QSharedPointer<QCPAxisTicker>(new DegreeTicker(true)) : QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        for (int i = 0; i < m_trajectory->itemCount(); ++i) {
            auto *tracer = qobject_cast<QCPItemTracer *>(m_trajectory->item(i));
            if (tracer && tracer->property("lon").isValid())
                placeOnTrack(tracer, tracer->property("lon").toDouble(), tracer->property("lat").toDouble());
        }
        const QPointF from = trackPoint(a.x(), a.y()), to = trackPoint(b.x(), b.y());
        m_trajectory->xAxis->setRange(from.x(), to.x());
        m_trajectory->yAxis->setRange(from.y(), to.y());
    }
    m_trajectory->replot();
}

const std::shared_ptr<TileSource> &PanelSet::baseMap() const
{
    return m_mapTiles->source();
}

QPointF PanelSet::trackPoint(double lon, double lat) const
{
    return m_trajSeries->isMercator() ? QPointF(webmercator::x(lon), webmercator::y(lat)) : QPointF(lon, lat);
}

QPointF PanelSet::trackPosition(QPointF coords) const
{
    return m_trajSeries->isMercator() ? QPointF(webmercator::longitude(coords.x()), webmercator::latitude(coords.y())) : coords;
}

void PanelSet::placeOnTrack(QCPItemTracer *tracer, double lon, double lat) const
{
    tracer->setProperty("lon", lon);
    tracer->setProperty("lat", lat);
    tracer->position->setCoords(trackPoint(lon, lat));
}

void PanelSet::keepEqualScales()
{
    if (!m_trajSeries->isMercator())
        return;
    // A metre is as long across as up: the axis that shows less than the other's scale
    // allows is widened about its middle (a fit keeps the whole track in view).
    QCPAxis *x = m_trajectory->xAxis, *y = m_trajectory->yAxis;
    const QRect rect = m_trajectory->axisRect()->rect();
    if (rect.width() <= 0 || rect.height() <= 0 || !(x->range().size() > 0) || !(y->range().size() > 0))
        return;
    const double perPixelX = x->range().size() / rect.width(), perPixelY = y->range().size() / rect.height();
    if (std::abs(perPixelX / perPixelY - 1) < 1e-9)
        return;
    if (perPixelX < perPixelY)
        x->setRange(x->range().center(), perPixelY * rect.width(), Qt::AlignCenter);
    else
        y->setRange(y->range().center(), perPixelX * rect.height(), Qt::AlignCenter);
}
