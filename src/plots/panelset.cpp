#include "plots/panelset.h"

#include "plots/maptilelayer.h"

#include "analysis/clocks.h"
#include "analysis/dataset.h"
#include "plots/lodseries.h"
#include "plots/plotpanels.h"
#include "analysis/readouts.h"
#include "records/recordring.h"
#include "plots/rungraph.h"

namespace {

constexpr double curveWidth = 1.5;
const QString indexLabel = QStringLiteral("Data Points (Index)");

QCustomPlot *makePlot(const QString &title, const QString &bottom, const QString &left, double gridOpacity)
{
    auto *plot = new QCustomPlot;
    plotpanels::setup(plot, title, bottom, left, gridOpacity);
    return plot;
}

// Tick labels of a record index axis as the records' GPS time of day. The axis stays
// the record index, so every record keeps its place (and the level of detail works as
// for the index); a time that passed midnight since the first record says so, and a
// record whose time is no time of day is labelled as such rather than left out.
class TimeOfDayTicker : public QCPAxisTicker
{
public:
    TimeOfDayTicker(RecordTable table, int field)
        : m_table(std::move(table)), m_field(field), m_first(readouts::firstTimeOfDay(m_table, field))
    {
    }

protected:
    QString getTickLabel(double tick, const QLocale &, QChar, int) override
    {
        const qsizetype i = qRound64(tick);
        if (i < 0 || i >= m_table.size() || std::abs(tick - double(i)) > 1e-6)
            return {};
        return readouts::recordTime(m_table, i, m_field, m_first);
    }

private:
    RecordTable m_table;
    int m_field;
    int m_first;
};

} // namespace

PanelSet::PanelSet(QObject *parent)
    : QObject(parent)
{
    m_waveform = makePlot(QString(), indexLabel, QStringLiteral("Value"), 0.3);
    // The legend shows the curve names; with no curve yet it would be an empty frame.
    m_waveform->legend->setVisible(false);
    // The curves get a buffer of their own, so a live refresh redraws only them.
    m_waveform->layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);

    m_trajectory = makePlot(tr("🗺️ 实时轨迹 (经度 vs 纬度)"), tr("Longitude (经度)"),
                            tr("Latitude (纬度)"), 0.5);
    plotpanels::setKeyMargin(m_trajectory, true); // longitude is a value like latitude
    // After the layout, so that the axis rect has its size for this drawing; connected
    // before the track is made, so that the track asks its worker for the view with
    // equal scales, not for one that is widened at once.
    connect(m_trajectory, &QCustomPlot::afterLayout, this, &PanelSet::keepEqualScales);
    m_trajCurve = new QCPCurve(m_trajectory->xAxis, m_trajectory->yAxis);
    m_trajCurve->setPen(QPen(QColor("#0000FF"), 2));
    m_trajCurve->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor("#0000FF"), QColor("#0000FF"), 3));
    m_trajSeries = new TrajectoryCurve(m_trajCurve);
    // The base map lies under the grid and the track.
    m_trajectory->addLayer(QStringLiteral("basemap"), m_trajectory->layer(QStringLiteral("background")), QCustomPlot::limAbove);
    m_mapTiles = new MapTileLayer(m_trajectory->xAxis, m_trajectory->yAxis);
    m_mapTiles->setLayer(QStringLiteral("basemap"));
    new ScaleBar(m_trajectory, m_trajSeries);
    // Degrees need more digits than the default six to tell ticks apart on a short track.
    m_trajectory->xAxis->setNumberPrecision(9);
    m_trajectory->yAxis->setNumberPrecision(9);

    m_altitude = makePlot(tr("⛰️ 海拔高度 (Altitude)"), indexLabel, QStringLiteral("Altitude (m)"), 0.5);
    m_altCurve = plotpanels::addGraph(m_altitude, QColor("#00FF00"), 2, QString());
    m_altSeries = new DecimatedGraph(m_altCurve);

    for (QCustomPlot *plot : indexPanels())
        plot->xAxis->setTicker(plotpanels::indexTicker());
    // A press or a wheel turn on a panel is the user taking over its view.
    // During a reception the view then looks back over all of it: the ranges move to
    // the record indices first, so the drag or zoom that follows applies to them.
    for (QCustomPlot *plot : panels()) {
        connect(plot, &QCustomPlot::mousePress, this, [this, plot] {
            lookBack();
            m_following.removeAll(plot);
        });
        connect(plot, &QCustomPlot::mouseWheel, this, [this, plot] {
            lookBack();
            m_following.removeAll(plot);
        });
    }
    m_trackLater.setSingleShot(true);
    connect(&m_trackLater, &QTimer::timeout, this, [this] {
        if (!m_follow && m_trajectory->isVisible() && m_data && m_trackShown < m_data->size()) {
            feedTrack();
            m_trajectory->replot(QCustomPlot::rpQueuedReplot);
        }
    });
}

PanelSet::~PanelSet()
{
    for (QCustomPlot *plot : panels()) {
        if (!plot->parent())
            delete plot;
    }
}

void PanelSet::clearWaveform()
{
    m_channelSeries.clear();
    m_channelCurves.clear();
    m_newestCurves.clear();
    m_waveform->clearGraphs();
    m_waveform->legend->setVisible(false);
    m_curves.clear();
}

void PanelSet::show(const Dataset &data)
{
    if (m_data != &data) {
        for (const QMetaObject::Connection &link : std::as_const(m_dataLinks))
            disconnect(link);
        m_dataLinks = {connect(&data, &Dataset::grown, this, &PanelSet::takeGrowth),
                       connect(&data, &Dataset::detailFinished, this, &PanelSet::takeDetail),
                       connect(&data, &QObject::destroyed, this, [this] { m_data = nullptr; })};
        m_data = &data;
    }
    clearMarks();
    clearWaveform();
    m_newest = nullptr;
    m_liveFirst = 0;
    m_curvesShown = m_trackShown = 0;
    m_fitOnShow.clear();
    m_previewFit.clear();
    const bool wasFollowing = m_follow;
    m_follow = data.isReceiving();
    const FieldRoles &roles = data.roles();
    // A reception's newest records are drawn as they are, with no level of detail to
    // build; the dataset's curves come when the view looks back.
    for (int i = 0; m_follow && i < roles.channels.size(); ++i)
        m_newestCurves.append(plotpanels::addGraph(m_waveform, QColor(channelColor(i)), curveWidth, roles.labels.value(i)));
    m_curves = m_newestCurves;
    if (!m_follow)
        addChannelCurves();
    m_waveform->legend->setVisible(true);
    setTimeAxis(RecordTable(), -1, false);
    if (m_follow) {
        showFollowView(true);
        m_trajSeries->setSource(RecordTable(), -1, -1);
        m_altSeries->setSource(RecordTable(), -1);
        for (QCustomPlot *plot : panels())
            plot->replot();
        m_following = panels();
    } else {
        m_following.clear();
        feedCurves();
        feedTrack();
        m_colorRangeSet = false;
        applyColor();
        reset();
        // Fitted to a preview: fitted again to the detail when it comes, if not moved.
        if (data.pyramids().isBuilding()) {
            for (QCustomPlot *plot : panels())
                m_previewFit.append({plot->xAxis->range(), plot->yAxis->range()});
        }
    }
    if (wasFollowing != m_follow)
        emit followingChanged(m_follow);
}

void PanelSet::addChannelCurves()
{
    const FieldRoles &roles = m_data->roles();
    const bool applied = m_data->showsChannels();
    QStringList units;
    for (int i = 0; i < roles.channels.size(); ++i) {
        // A derived channel in the colour chosen for it, shown or not as chosen.
        const QString name = m_data->records().layout().fields().at(roles.channels[i]).name;
        const ChannelSet::Channel *channel = nullptr;
        for (const ChannelSet::Channel &c : m_data->channels().channels()) {
            if (applied && c.name == name)
                channel = &c;
        }
        const QColor color(channel && QColor::isValidColorName(channel->color) ? channel->color : QString::fromLatin1(channelColor(i)));
        QCPGraph *graph = plotpanels::addGraph(m_waveform, color, curveWidth, roles.labels.value(i));
        graph->setVisible(!channel || channel->shown);
        if (!graph->visible())
            graph->removeFromLegend();
        if (graph->visible())
            units << (applied ? m_data->channels().unitOf(name) : QString());
        graph->setAdaptiveSampling(true);
        // A reception's newest records name the channels in the legend.
        if (!m_newestCurves.isEmpty())
            graph->removeFromLegend();
        m_channelCurves.append(graph);
        m_channelSeries.append(new DecimatedGraph(graph));
    }
    // One unit for every curve shown: the value axis says it.
    units.removeDuplicates();
    m_waveform->yAxis->setLabel(units.size() == 1 && !units[0].isEmpty() ? QStringLiteral("Value (%1)").arg(units[0]) : QStringLiteral("Value"));
}

void PanelSet::showFollowView(bool follow)
{
    for (QCPGraph *graph : std::as_const(m_newestCurves))
        graph->setVisible(follow);
    if (follow) {
        for (QCPGraph *graph : std::as_const(m_channelCurves))
            m_waveform->removeGraph(graph);
        m_channelCurves.clear();
        m_channelSeries.clear();
    } else if (m_channelCurves.isEmpty()) {
        addChannelCurves();
    }
    m_waveform->xAxis->setLabel(follow ? QStringLiteral("Latest Points (Index)") : indexLabel);
    m_altitude->xAxis->setLabel(indexLabel);
}

void PanelSet::feedCurves()
{
    const RecordTable &table = m_data->records();
    const Pyramids &pyramids = m_data->pyramids();
    const bool ready = pyramids.isReady() && pyramids.size() == table.size();
    const FieldRoles &roles = m_data->roles();
    for (int i = 0; i < m_channelSeries.size() && i < roles.channels.size(); ++i)
        m_channelSeries[i]->setSource(table, roles.channels[i], ready ? &pyramids.fields()[i] : nullptr);
    if (roles.altitude >= 0)
        m_altSeries->setSource(table, roles.altitude, ready ? &pyramids.fields().last() : nullptr);
    else
        m_altSeries->setSource(RecordTable(), -1);
    m_curvesShown = table.size();
}

void PanelSet::feedTrack()
{
    const RecordTable &table = m_data->records();
    const Pyramids &pyramids = m_data->pyramids();
    const FieldRoles &roles = m_data->roles();
    if (!roles.hasTrack()) {
        m_trajSeries->setSource(RecordTable(), -1, -1);
    } else if (pyramids.isReady() && pyramids.size() == table.size()) {
        const TrackDetail detail{pyramids.lon(), pyramids.lat(), pyramids.trackOnlyValid(), pyramids.stream(),
                                 pyramids.positions()};
        m_trajSeries->setSource(table, roles.longitude, roles.latitude, &detail);
    } else {
        m_trajSeries->setSource(table, roles.longitude, roles.latitude);
    }
    m_trackShown = table.size();
    m_trackGrown.start();
}

void PanelSet::takeDetail()
{
    if (!m_data || m_follow)
        return;
    feedCurves();
    feedTrack();
    const QList<QCustomPlot *> plots = panels();
    for (int i = 0; i < plots.size(); ++i) {
        if (i < m_previewFit.size() && plots[i]->xAxis->range() == m_previewFit[i].first
            && plots[i]->yAxis->range() == m_previewFit[i].second)
            plotpanels::fitToData(plots[i], false);
        plots[i]->replot(QCustomPlot::rpQueuedReplot);
    }
    m_previewFit.clear();
}

void PanelSet::takeGrowth()
{
    // While following, the ring draws the newest records; the rest come when the view
    // looks back.
    if (!m_data || m_follow)
        return;
    const qsizetype before = m_curvesShown, size = m_data->size();
    feedCurves();
    // A file another program writes: a view that reached the last record moves on with
    // the new ones, its width kept.
    if (!m_data->isReceiving() && size > before && before > 0) {
        for (QCustomPlot *plot : indexPanels()) {
            const QCPRange r = plot->xAxis->range();
            if (r.upper >= double(before - 1) && r.lower < double(before - 1))
                plot->xAxis->setRange(r.lower + double(size - before), r.upper + double(size - before));
        }
    }
    for (QCustomPlot *plot : indexPanels()) {
        if (plot->isVisible() && plot->xAxis->range().upper >= double(before) - 1)
            plot->replot(QCustomPlot::rpQueuedReplot);
    }
    // The track is rasterized anew for its new records at most once a second.
    if (!m_trajectory->isVisible() || m_trackShown == size)
        return;
    const qint64 since = m_trackGrown.isValid() ? m_trackGrown.elapsed() : clocks::TRACK_MS;
    if (since >= clocks::TRACK_MS) {
        feedTrack();
        m_trajectory->replot(QCustomPlot::rpQueuedReplot);
    } else if (!m_trackLater.isActive()) {
        m_trackLater.start(int(clocks::TRACK_MS - since));
    }
}

bool PanelSet::isBuildingDetail() const
{
    return m_data && (m_data->pyramids().isBuilding() || m_data->isApplyingChannels());
}

bool PanelSet::isFullDetail() const
{
    if (isBuildingDetail())
        return false;
    for (QCustomPlot *plot : panels()) {
        for (int i = 0; i < plot->plottableCount(); ++i) {
            QCPAbstractPlottable *p = plot->plottable(i);
            if (LodSeries *series = LodSeries::of(p); series && p->visible() && !series->isUpToDate())
                return false;
        }
    }
    // The base map's tiles of the view, once the panel has been drawn.
    return !m_trajectory->isVisible() || m_mapTiles->isComplete();
}

void PanelSet::setFollowing(bool follow)
{
    if (follow == m_follow)
        return;
    if (!follow) {
        lookBack();
        return;
    }
    if (!m_data || !m_data->isReceiving())
        return;
    m_follow = true;
    m_fitOnShow.clear();
    showFollowView(true);
    m_trajSeries->setSource(RecordTable(), -1, -1);
    m_altSeries->setSource(RecordTable(), -1);
    m_trackShown = 0;
    feedNewestTrack();
    m_following = panels();
    for (QCustomPlot *plot : panels())
        plotpanels::fitToData(plot);
    emit followingChanged(true);
}

void PanelSet::lookBack()
{
    if (!m_follow || !m_data || m_data->isEmpty())
        return;
    m_follow = false;
    // What is shown stays where it is: the newest records' positions become their
    // indices in the whole reception.
    for (QCustomPlot *plot : indexPanels()) {
        const QCPRange r = plot->xAxis->range();
        plot->xAxis->setRange(r.lower + double(m_liveFirst), r.upper + double(m_liveFirst));
    }
    showFollowView(false);
    feedCurves();
    // A hidden track takes in the records when its tab is shown.
    if (m_trajectory->isVisible())
        feedTrack();
    else
        m_trackShown = 0;
    m_following.clear();
    m_fitOnShow.clear();
    for (QCustomPlot *plot : panels()) {
        if (plot->isVisible())
            plot->replot(QCustomPlot::rpQueuedReplot);
        else
            m_fitOnShow.append(plot); // never shown the newest records: all of them when shown
    }
    emit followingChanged(false);
}

void PanelSet::showNewest(const RecordRing &newest, qint64 received)
{
    m_newest = &newest;
    const RecordTable kept = newest.view();
    const QList<int> &channels = m_data->roles().channels;
    for (int i = 0; i < m_newestCurves.size() && i < channels.size(); ++i)
        static_cast<RunGraph *>(m_newestCurves[i])->setValues(kept, channels[i], received - newest.size());
    if (!m_follow)
        return;
    m_liveFirst = received - newest.size();
    feedNewestTrack();
    replotNewest();
}

void PanelSet::feedNewestTrack()
{
    // The trajectory and altitude panels keep their records: they get a copy, and only
    // while they are shown (a hidden tab is fed when it is shown).
    if (!m_follow || !m_newest || !m_data->hasTrack() || !m_trajectory->isVisible() || m_newest->size() == 0)
        return;
    const RecordTable kept = m_newest->copy();
    const FieldRoles &roles = m_data->roles();
    m_trajSeries->setSource(kept, roles.longitude, roles.latitude);
    m_altSeries->setSource(kept, roles.altitude);
}

void PanelSet::replotNewest()
{
    for (QCustomPlot *plot : panels()) {
        const bool moved = m_following.contains(plot) && plotpanels::followData(plot);
        // Panels on a hidden tab are drawn when their tab is shown.
        if (!plot->isVisible())
            continue;
        // While the axes stay, only the curves' layer is drawn again; the axes, grid,
        // labels and legend keep their buffers.
        if (moved || plot != m_waveform)
            plot->replot(QCustomPlot::rpQueuedReplot);
        else
            plot->layer(QStringLiteral("main"))->replot();
    }
}

void PanelSet::refreshShown()
{
    if (m_follow) {
        feedNewestTrack();
        for (QCustomPlot *plot : std::as_const(m_following))
            plotpanels::followData(plot);
    } else if (m_data) {
        if (m_trajectory->isVisible() && m_trackShown < m_data->size())
            feedTrack();
        for (QCustomPlot *plot : panels()) {
            if (plot->isVisible() && m_fitOnShow.removeAll(plot))
                plotpanels::fitToData(plot, false);
        }
    }
    for (QCustomPlot *plot : panels()) {
        if (plot->isVisible())
            plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

QCPRange PanelSet::visibleRecords() const
{
    const QCPRange view = m_waveform->xAxis->range();
    return {view.lower + double(firstShown()), view.upper + double(firstShown())};
}

void PanelSet::reset()
{
    const bool receiving = m_data && m_data->isReceiving();
    if (!m_follow && receiving) {
        setFollowing(true);
        return;
    }
    if (m_follow && !receiving)
        lookBack(); // all of an ended reception, as of a file
    for (QCustomPlot *plot : panels()) {
        if (!m_follow && plot == m_trajectory && m_data && m_trackShown < m_data->size()) {
            if (!m_fitOnShow.contains(plot))
                m_fitOnShow.append(plot); // fitted once its tab shows the records
            continue;
        }
        plotpanels::fitToData(plot);
        if (m_follow && !m_following.contains(plot))
            m_following.append(plot);
    }
}

void PanelSet::setRectangleZoom(bool zoom)
{
    for (QCustomPlot *plot : panels())
        plotpanels::setRectangleZoom(plot, zoom);
}

void PanelSet::setTimeAxis(const RecordTable &table, int timeField, bool time)
{
    // A reception's records are dated once it has ended (the ticker reads them as they are).
    const bool show = time && m_data && !m_follow && !m_data->isReceiving() && timeField >= 0;
    for (QCustomPlot *plot : indexPanels()) {
        if (show) {
            plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TimeOfDayTicker(table, timeField)));
            plot->xAxis->setLabel(tr("GPS Time (时:分:秒)"));
        } else {
            plot->xAxis->setTicker(plotpanels::indexTicker());
            if (!m_follow)
                plot->xAxis->setLabel(indexLabel);
        }
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
}
