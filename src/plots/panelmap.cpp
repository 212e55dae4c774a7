// The base map under the track: Web Mercator tiles, the track and its marks projected
// onto them, equal scales on both axes, degrees on the ticks.
#include "plots/panelset.h"

#include <QCoreApplication>

#include "maps/webmercator.h"
#include "plots/lodseries.h"
#include "plots/colourmap.h"
#include "plots/maptilelayer.h"
#include "analysis/dataset.h"
#include "records/recordlayout.h"

#include <cmath>

namespace {

// Ticks at round degrees of an axis in Web Mercator metres.
class DegreeTicker : public QCPAxisTicker
{
public:
    // A ticker serves one axis: true converts with the latitude functions, for the vertical axis,
    // and false with the longitude ones.
    explicit DegreeTicker(bool latitude) : m_latitude(latitude) {}

    // The range arrives in metres and goes to the base class in degrees, so the steps it picks and
    // the labels it writes are in degrees. Only afterwards are the positions turned back into
    // metres for the axis. Converting before the labels are made would print metres. Latitude
    // ticks come out unevenly spaced, since equal steps in degrees take more metres further from
    // the equator.
    void generate(const QCPRange &range, const QLocale &locale, QChar formatChar, int precision, QVector<double> &ticks,
                  QVector<double> *subTicks, QVector<QString> *tickLabels) override
    {
        const QCPRange degrees(toDegrees(range.lower), toDegrees(range.upper));
        QCPAxisTicker::generate(degrees, locale, formatChar, precision, ticks, subTicks, tickLabels);
        for (double &t : ticks)
            t = toMetres(t);
        // The sub tick and label vectors are optional pointers; null means the caller does not
        // want them.
        if (subTicks) {
            for (double &t : *subTicks)
                t = toMetres(t);
        }
    }

private:
    // This and toMetres must stay inverse to each other, or the labels would stand beside the
    // degrees they name.
    double toDegrees(double v) const { return m_latitude ? webmercator::latitude(v) : webmercator::longitude(v); }
    double toMetres(double v) const { return m_latitude ? webmercator::y(v) : webmercator::x(v); }
    bool m_latitude;
};

} // namespace

ScaleBar::ScaleBar(QCustomPlot *plot, const TrajectoryCurve *track)
    : QCPLayerable(plot, QStringLiteral("overlay"), plot->axisRect()), m_track(track)
{
}

void ScaleBar::draw(QCPPainter *painter)
{
    // With the axes in plain degrees a pixel has no single length in metres, so no bar is drawn.
    if (!m_track->isMercator())
        return;
    QCPAxisRect *rect = parentPlot()->axisRect();
    const QRect r = rect->rect();
    const QCPRange x = rect->axis(QCPAxis::atBottom)->range(), y = rect->axis(QCPAxis::atLeft)->range();
    // Written as a negation so that a NaN range is turned away along with an empty one, before the
    // division and the logarithm below.
    if (r.width() < 80 || !(x.size() > 0))
        return;
    // Web Mercator stretches the ground by 1/cos(latitude): metres on the ground a pixel,
    // at the middle of the view.
    const double groundPerPixel = x.size() / r.width() * std::cos(webmercator::latitude(y.center()) * M_PI / 180);
    // The longest ground distance the bar may stand for: 160 pixels' worth, or a third of the
    // width on a narrow panel.
    const double most = groundPerPixel * std::min(160, r.width() / 3);
    // The length is the largest of 1, 2 or 5 times a power of ten that fits. A 900 pixel view of
    // 9000 m at the equator has 10 m a pixel and room for 1600 m: 5000 and 2000 are too long, so
    // 1000 m stays, drawn 100 pixels long as "1 km". At 60 degrees latitude the room is 800 m, and
    // 100 grows to 500 m.
    double length = std::pow(10.0, std::floor(std::log10(most)));
    // The larger step is tried first and the loop stops at the first that fits; the other way
    // round, 2 would win wherever 5 fits as well.
    for (double step : {5.0, 2.0}) {
        if (length * step <= most) {
            length *= step;
            break;
        }
    }
    const double pixels = length / groundPerPixel;
    const QString text = length >= 1000 ? QStringLiteral("%1 km").arg(length / 1000) : QStringLiteral("%1 m").arg(length);
    const QFontMetrics metrics(painter->font());
    const QPointF at(r.left() + 12, r.bottom() - 12);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(255, 255, 255, 200));
    painter->drawRect(QRectF(at.x() - 6, at.y() - metrics.height() - 10, pixels + 12, metrics.height() + 16));
    painter->setPen(QPen(Qt::black, 2));
    painter->drawLine(at, at + QPointF(pixels, 0));
    painter->drawLine(at, at - QPointF(0, 5));
    painter->drawLine(at + QPointF(pixels, 0), at + QPointF(pixels, -5));
    painter->drawText(QRectF(at.x(), at.y() - metrics.height() - 6, pixels, metrics.height()), Qt::AlignCenter, text);
}

namespace {

// Ticks of seconds since a first time of day, labelled with the time of day they are.
class LegendTimeTicker : public QCPAxisTickerTime
{
public:
    explicit LegendTimeTicker(int first) : m_first(first) { setTimeFormat(QStringLiteral("%h:%m:%s")); }

protected:
    // Ticks count seconds from m_first, so they keep rising over midnight while the label wraps.
    // With a first time of 86390 (23:59:50), tick 20 gives 86410, labelled 00:00:10 with the
    // next-day suffix.
    QString getTickLabel(double tick, const QLocale &, QChar, int) override
    {
        const qint64 at = m_first + qint64(std::llround(tick));
        // The remainder of a negative number is negative in C++, and a legend dragged below the
        // first record's time gives one: -10 becomes 86390, which is 23:59:50.
        const qint64 s = ((at % 86400) + 86400) % 86400;
        const QString time = QStringLiteral("%1:%2:%3").arg(s / 3600, 2, 10, QChar(u'0')).arg(s / 60 % 60, 2, 10, QChar(u'0')).arg(s % 60, 2, 10, QChar(u'0'));
        return at >= 86400 ? time + QCoreApplication::translate("readouts", " (+1天)") : time;
    }

private:
    int m_first;
};

} // namespace

// A new field drops a range set by hand, so applyColor works out a fresh one from the values. An
// empty name turns the colouring off and removes the legend.
void PanelSet::setColorBy(const QString &name)
{
    m_colorBy = name;
    m_colorRangeSet = false;
    applyColor();
}

void PanelSet::setColorRange(double lo, double hi)
{
    // Rejects equal, reversed and NaN bounds, leaving the present range as it is.
    if (!(lo < hi))
        return;
    m_colorLo = lo;
    m_colorHi = hi;
    m_colorRangeSet = true;
    applyColor();
}

// Brings the track's colours and the legend in line with m_colorBy and the range members. The
// range is settled first, because both the series and the colour scale are then given the same
// m_colorLo and m_colorHi.
void PanelSet::applyColor()
{
    const RecordTable table = m_data ? m_data->records() : RecordTable();
    const int field = m_colorBy.isEmpty() ? -1 : table.layout().indexOf(m_colorBy);
    const FieldRoles roles = fieldRoles(table.layout());
    // A time of day is coloured by the seconds since the first record's, on past midnight.
    const int timeFirst = field >= 0 && field == roles.time && m_data ? std::max(0, m_data->firstTimeOfDay()) : -1;
    // A timeFirst of -1 marks a field that is not the time of day; the clamp to 0 above keeps a
    // real first time from being taken for that mark.
    auto valueOf = [&](qsizetype i) { return timeFirst >= 0 ? gps::secondsSince(table.number(i, field), timeFirst) : table.number(i, field); };
    if (field >= 0 && !m_colorRangeSet) {
        // The 2nd to 98th percentile of the values of records with a position, from 128
        // runs of up to 512 records spread evenly over them (few pages of a file to read
        // in): a few spikes do not take the colours.
        const qsizetype n = table.size();
        constexpr qsizetype runs = 128, run = 512;
        std::vector<double> values;
        qsizetype next = 0; // runs of a short recording overlap: each record is taken once
        for (qsizetype r = 0; r < runs; ++r) {
            // With 1000 records, run 0 takes 0 to 511 and run 1, which would start at 7, takes
            // only 512 to 518. With a million, run 1 starts at 7812 and whole stretches are
            // skipped. At most 65536 values are collected either way.
            const qsizetype from = std::max(next, n * r / runs), to = std::min(n, n * r / runs + run);
            next = std::max(next, to);
            for (qsizetype i = from; i < to; ++i) {
                const double v = valueOf(i);
                if (std::isfinite(v) && gps::hasPosition(table.number(i, roles.longitude), table.number(i, roles.latitude)))
                    values.push_back(v);
            }
        }
        if (!values.empty()) {
            // Partial sorting is enough to find one rank. It reorders the values but keeps them
            // all, so the second call is still right. For 101 values, 0.02 picks index 2, the
            // third smallest.
            auto at = [&](double p) {
                auto it = values.begin() + qsizetype(p * double(values.size() - 1));
                std::nth_element(values.begin(), it, values.end());
                return *it;
            };
            m_colorLo = at(0.02);
            m_colorHi = at(0.98);
        }
        // Equal bounds would leave the gradient no width: if every value is 7, the range becomes
        // 6.5 to 7.5. Without usable values the previous bounds stay, provided they are in order.
        if (!(m_colorLo < m_colorHi)) {
            m_colorLo -= 0.5;
            m_colorHi = m_colorLo + 1;
        }
    }
    m_trajSeries->setColorBy(field, m_colorLo, m_colorHi, timeFirst);
    if (field >= 0 && !m_colorScale) {
        m_colorScale = new QCPColorScale(m_trajectory);
        // The layout takes ownership of the scale, and removing it from the layout further down
        // deletes it, which is why the pointer is cleared there.
        m_trajectory->plotLayout()->addElement(1, 1, m_colorScale);
        QCPColorGradient gradient;
        gradient.clearColorStops();
        for (int i = 0; i <= 8; ++i)
            gradient.setColorStopAt(i / 8.0, QColor::fromRgb(viridis(i / 8.0)));
        m_colorScale->setGradient(gradient);
        m_colorScale->setRangeDrag(true);
        m_colorScale->setRangeZoom(true);
        // The legend's axis dragged or zoomed is the range set by hand.
        connect(m_colorScale, &QCPColorScale::dataRangeChanged, this, [this](const QCPRange &range) {
            // setDataRange below emits this signal too, but by then the members hold the same
            // bounds. Without the comparison, an automatic range would be recorded as one set by
            // hand.
            if (range.lower != m_colorLo || range.upper != m_colorHi)
                setColorRange(range.lower, range.upper);
        });
    } else if (field < 0 && m_colorScale) {
        m_trajectory->plotLayout()->remove(m_colorScale);
        // Drops the row or column left empty, so that the track gets the space back.
        m_trajectory->plotLayout()->simplify();
        m_colorScale = nullptr;
    }
    if (m_colorScale) {
        // Times of day on the legend, "+1天" past midnight; numbers for the rest.
        if (timeFirst >= 0)
            m_colorScale->axis()->setTicker(QSharedPointer<LegendTimeTicker>::create(timeFirst));
        else if (m_colorScale->axis()->ticker().dynamicCast<LegendTimeTicker>())
            m_colorScale->axis()->setTicker(QSharedPointer<QCPAxisTicker>::create());
        m_colorScale->setDataRange(QCPRange(m_colorLo, m_colorHi));
        const QString unit = m_data ? m_data->channels().unitOf(m_colorBy) : QString();
        m_colorScale->axis()->setLabel(unit.isEmpty() ? m_colorBy : QStringLiteral("%1 (%2)").arg(m_colorBy, unit));
    }
    m_trajectory->replot(QCustomPlot::rpQueuedReplot);
}

// The two marks are made on first use, then only moved, shown or hidden. A mark without a position
// to show is hidden and keeps its last place.
void PanelSet::setTrackCursors(qsizetype a, qsizetype b)
{
    const RecordTable table = m_data ? m_data->records() : RecordTable();
    const FieldRoles roles = fieldRoles(table.layout());
    const qsizetype at[2] = {a, b};
    for (int which = 0; which < 2; ++which) {
        // A reference to the array's pointer, so the tracer made below is kept for the next call.
        QCPItemTracer *&mark = m_cursorMarks[which];
        if (!mark) {
            // The cursors' colours, as on the index panels.
            const QColor color(which == 0 ? "#FF6F00" : "#6A1B9A");
            mark = new QCPItemTracer(m_trajectory);
            mark->setObjectName(which == 0 ? QStringLiteral("cursor_mark_a") : QStringLiteral("cursor_mark_b"));
            mark->setLayer(QStringLiteral("overlay"));
            mark->setStyle(QCPItemTracer::tsCircle);
            mark->setSize(14);
            mark->setPen(QPen(color, 3));
            mark->setSelectable(false);
            auto *label = new QCPItemText(m_trajectory);
            label->setLayer(QStringLiteral("overlay"));
            // Anchored to the mark, the letter stays 16 pixels above it through every move and
            // zoom.
            label->position->setParentAnchor(mark->position);
            label->position->setType(QCPItemPosition::ptAbsolute);
            label->position->setCoords(0, -16);
            label->setText(which == 0 ? QStringLiteral("A") : QStringLiteral("B"));
            label->setFont(QFont(m_trajectory->font().family(), 11, QFont::Bold));
            label->setColor(color);
            label->setSelectable(false);
            // The tracer carries its label as a property, so that later calls can find it and
            // switch both together.
            mark->setProperty("label", QVariant::fromValue(static_cast<QObject *>(label)));
        }
        const qsizetype i = at[which];
        const double lon = roles.hasTrack() && i >= 0 && i < table.size() ? table.number(i, roles.longitude) : 0;
        const double lat = roles.hasTrack() && i >= 0 && i < table.size() ? table.number(i, roles.latitude) : 0;
        const bool there = gps::hasPosition(lon, lat);
        if (there)
            placeOnTrack(mark, lon, lat);
        mark->setVisible(there);
        if (auto *label = qobject_cast<QCPItemText *>(mark->property("label").value<QObject *>()))
            label->setVisible(there);
    }
    // Redraws the overlay by itself where its buffer allows, so moving a cursor need not draw the
    // track and tiles again.
    m_trajectory->layer(QStringLiteral("overlay"))->replot();
}

// A null source takes the panel back to plain degrees. Swapping one source for another keeps the
// plane, and so the view.
void PanelSet::setBaseMap(std::shared_ptr<TileSource> tiles)
{
    // Has to be read before the pointer is moved from on the next line.
    const bool mercator = bool(tiles);
    m_mapTiles->setSource(std::move(tiles));
    if (m_trajSeries->isMercator() != mercator) {
        // What was placed in the other plane is placed again.
        const QCPRange keys = m_trajectory->xAxis->range(), values = m_trajectory->yAxis->range();
        // The view's corners are taken to degrees while isMercator still answers for the old
        // plane. After setMercator, trackPoint and placeOnTrack work in the new one, so this order
        // must hold.
        const QPointF a = trackPosition({keys.lower, values.lower}), b = trackPosition({keys.upper, values.upper});
        m_trajSeries->setMercator(mercator);
        m_trajectory->xAxis->setTicker(mercator ? QSharedPointer<QCPAxisTicker>(new DegreeTicker(false)) : QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        m_trajectory->yAxis->setTicker(mercator ? QSharedPointer<QCPAxisTicker>(new DegreeTicker(true)) : QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        for (int i = 0; i < m_trajectory->itemCount(); ++i) {
            auto *tracer = qobject_cast<QCPItemTracer *>(m_trajectory->item(i));
            // Only tracers placed by placeOnTrack carry these properties. Labels and rings
            // anchored to them follow by themselves.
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

// From degrees to the axes' present coordinates; trackPosition is the way back. Results kept
// across a change of plane are stale.
QPointF PanelSet::trackPoint(double lon, double lat) const
{
    return m_trajSeries->isMercator() ? QPointF(webmercator::x(lon), webmercator::y(lat)) : QPointF(lon, lat);
}

QPointF PanelSet::trackPosition(QPointF coords) const
{
    return m_trajSeries->isMercator() ? QPointF(webmercator::longitude(coords.x()), webmercator::latitude(coords.y())) : coords;
}

// The degrees are stored beside the plotted position because that position is only valid in the
// present plane; setBaseMap projects them anew when the plane changes.
void PanelSet::placeOnTrack(QCPItemTracer *tracer, double lon, double lat) const
{
    tracer->setProperty("lon", lon);
    tracer->setProperty("lat", lat);
    tracer->position->setCoords(trackPoint(lon, lat));
}

// Runs after each layout of the track panel, when the axis rect has its size and before the
// drawing uses the ranges.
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
    // Tolerates rounding, so that ranges already matched are not set again at every replot.
    if (std::abs(perPixelX / perPixelY - 1) < 1e-9)
        return;
    // On an 800 by 400 pixel rect showing 1600 m across and 2000 m up, a pixel is 2 m wide and 5 m
    // high, so the horizontal range grows to 4000 m. Matching the smaller scale instead would cut
    // off part of the view.
    if (perPixelX < perPixelY)
        x->setRange(x->range().center(), perPixelY * rect.width(), Qt::AlignCenter);
    else
        y->setRange(y->range().center(), perPixelX * rect.height(), Qt::AlignCenter);
}
