#include "plots/panelset.h"

#include "analysis/dataset.h"
#include "analysis/lodbuild.h"
#include "analysis/livehistory.h"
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

// The level of detail of the file shown, kept to be extended as the file grows.
struct FileDetail
{
    LodBuild::Result pyramids;
    QList<int> fields; // of pyramids.fields
    int lon = -1, lat = -1;
    qsizetype records = 0; // covered
    quint64 stream = 0;    // tells this file's track from the last one's
};

PanelSet::PanelSet(QObject *parent)
    : QObject(parent)
{
    m_waveform = makePlot(QString(), indexLabel, QStringLiteral("Value"), 0.3);
    // The legend shows the curve names; with no curve yet it would be an empty frame.
    m_waveform->legend->setVisible(false);
    // The curves get a buffer of their own, so a live refresh redraws only them.
    m_waveform->layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);

    m_trajectory = makePlot(QStringLiteral("🗺️ 实时轨迹 (经度 vs 纬度)"), QStringLiteral("Longitude (经度)"),
                            QStringLiteral("Latitude (纬度)"), 0.5);
    plotpanels::setKeyMargin(m_trajectory, true); // longitude is a value like latitude
    m_trajCurve = new QCPCurve(m_trajectory->xAxis, m_trajectory->yAxis);
    m_trajCurve->setPen(QPen(QColor("#0000FF"), 2));
    m_trajCurve->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor("#0000FF"), QColor("#0000FF"), 3));
    m_trajSeries = new TrajectoryCurve(m_trajCurve);
    // Degrees need more digits than the default six to tell ticks apart on a short track.
    m_trajectory->xAxis->setNumberPrecision(9);
    m_trajectory->yAxis->setNumberPrecision(9);

    m_altitude = makePlot(QStringLiteral("⛰️ 海拔高度 (Altitude)"), indexLabel, QStringLiteral("Altitude (m)"), 0.5);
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
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        if (m_build)
            emit detailProgress(int(m_build->progress() * 100));
    });
}

PanelSet::~PanelSet()
{
    m_build.reset(); // its thread reads the records the series show
    for (QCustomPlot *plot : panels()) {
        if (!plot->parent())
            delete plot;
    }
}

void PanelSet::clearWaveform()
{
    m_build.reset();
    m_channelSeries.clear();
    m_historySeries.clear();
    m_historyCurves.clear();
    m_waveform->clearGraphs();
    m_waveform->legend->setVisible(false);
    m_curves.clear();
}

void PanelSet::showFile(const Dataset &data)
{
    m_file = &data;
    m_detail.reset();
    m_live = false;
    m_history = nullptr;
    m_followingView = true;
    m_newest = nullptr;
    m_following.clear();
    clearWaveform();
    for (int i = 0; i < data.plottedFields().size(); ++i) {
        QCPGraph *graph = plotpanels::addGraph(m_waveform, QColor(channelColor(i)), curveWidth, data.columns().labels.value(i));
        graph->setAdaptiveSampling(true);
        m_channelSeries.append(new DecimatedGraph(graph));
    }
    m_waveform->legend->setVisible(true);
    m_waveform->xAxis->setLabel(indexLabel);
    // The trajectory and altitude data are set before the fit, so one fit and one
    // replot of each panel show the file.
    setFileSources(data);
    m_showsFile = true;
    reset();
    startDetail(data);
}

void PanelSet::setFileSources(const Dataset &data)
{
    const RecordTable &table = data.records();
    for (int i = 0; i < m_channelSeries.size() && i < data.plottedFields().size(); ++i)
        m_channelSeries[i]->setSource(table, data.plottedFields()[i]);
    const FieldRoles &roles = data.roles();
    if (roles.hasTrack()) {
        m_trajSeries->setSource(table, roles.longitude, roles.latitude);
        m_altSeries->setSource(table, roles.altitude);
    } else {
        m_trajSeries->setSource(RecordTable(), -1, -1);
        m_altSeries->setSource(RecordTable(), -1);
    }
}

void PanelSet::startDetail(const Dataset &data, bool refit)
{
    m_build.reset();
    if (data.isEmpty())
        return;
    const FieldRoles &roles = data.roles();
    const QList<int> fields = roles.pyramidFields();
    m_detail = std::make_unique<FileDetail>();
    m_detail->fields = fields;
    m_detail->lon = roles.longitude;
    m_detail->lat = roles.latitude;
    m_detail->records = data.size();
    m_detail->stream = (quint64(1) << 63) | ++m_fileStreams; // apart from the receptions' streams
    auto build = std::make_unique<LodBuild>(data.records(), fields, roles.longitude, roles.latitude);
    // The panels were fitted to what could be seen quickly; once the full detail is
    // there, panels the user has not moved meanwhile are fitted to all of it.
    m_previewFit.clear();
    for (QCustomPlot *plot : panels()) {
        if (refit)
            m_previewFit.append({plot->xAxis->range(), plot->yAxis->range()});
    }
    if (data.size() <= SYNC_LOD_LIMIT) {
        build->run();
        applyDetail(*build);
        return;
    }
    emit detailStarted();
    m_progressTimer.start();
    connect(build.get(), &LodBuild::finished, this, [this] {
        // Taken out first: what the finish shows may run an event loop (a message box).
        LodBuild *done = m_build.release();
        done->deleteLater();
        applyDetail(*done);
    });
    build->start();
    m_build = std::move(build);
}

void PanelSet::applyDetail(LodBuild &build)
{
    m_progressTimer.stop();
    const LodBuild::Result &result = build.result();
    for (int i = 0; i < m_channelSeries.size() && i < result.fields.size(); ++i)
        m_channelSeries[i]->setPyramid(result.fields[i]);
    if (result.fields.size() > m_channelSeries.size()) {
        m_altSeries->setPyramid(result.fields.last());
        m_trajSeries->setPyramids(result.lon, result.lat, result.onlyValid);
    }
    const QList<QCustomPlot *> plots = panels();
    for (int i = 0; i < plots.size(); ++i) {
        if (i < m_previewFit.size() && plots[i]->xAxis->range() == m_previewFit[i].first
            && plots[i]->yAxis->range() == m_previewFit[i].second)
            plotpanels::fitToData(plots[i], false);
        plots[i]->replot(QCustomPlot::rpQueuedReplot);
    }
    m_previewFit.clear();
    if (m_detail) {
        m_detail->pyramids = result;
        // Records that came while it was built are taken in now.
        if (m_file && m_file->size() > m_detail->records)
            growFile();
    }
    emit detailFinished();
}

void PanelSet::growFile()
{
    if (!m_showsFile || !m_file || !m_detail || m_build)
        return; // a build under way takes in the new records when it ends
    const RecordTable &table = m_file->records();
    const qsizetype before = m_detail->records;
    if (table.size() <= before)
        return;
    LodBuild::Result &p = m_detail->pyramids;
    if (p.fields.size() != m_detail->fields.size())
        return; // no detail (a build that was cancelled): the preview stays
    // Built again on the worker rather than extended here: a growth too large to read on
    // this thread at once, or a first fix in a track drawn so far without any (whose
    // pyramids then change from all records to those with a position).
    bool firstFix = false;
    if (m_detail->lon >= 0 && !p.onlyValid) {
        const RecordLayout &layout = table.layout();
        const int lonAt = layout.fields().at(m_detail->lon).offset, latAt = layout.fields().at(m_detail->lat).offset;
        for (qsizetype r = before; r < table.size() && !firstFix; ++r)
            firstFix = gps::hasPosition(table.raw<float>(r, lonAt), table.raw<float>(r, latAt));
    }
    if (firstFix || table.size() - before > GROW_ON_WORKER) {
        setFileSources(*m_file); // the preview of all records until the detail comes
        startDetail(*m_file, false);
        return;
    }
    for (MinMaxPyramid &pyramid : p.fields)
        pyramid.extend(table);
    for (int i = 0; i < m_channelSeries.size() && i < p.fields.size(); ++i)
        m_channelSeries[i]->setGrowing(table, m_detail->fields[i], p.fields[i]);
    if (m_detail->lon >= 0 && p.fields.size() > m_channelSeries.size()) {
        p.lon.extend(table);
        p.lat.extend(table);
        m_altSeries->setGrowing(table, m_detail->fields.last(), p.fields.last());
        m_trajSeries->setGrowing(table, m_detail->lon, m_detail->lat, p.lon, p.lat, p.onlyValid, m_detail->stream);
    }
    m_detail->records = table.size();
    // A view that reached the last record moves on with the new ones, its width kept.
    for (QCustomPlot *plot : indexPanels()) {
        const QCPRange r = plot->xAxis->range();
        if (r.upper >= double(before - 1) && r.lower < double(before - 1))
            plot->xAxis->setRange(r.lower + double(table.size() - before), r.upper + double(table.size() - before));
    }
    for (QCustomPlot *plot : panels()) {
        if (plot->isVisible())
            plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

void PanelSet::cancelDetail()
{
    m_build.reset();
    m_progressTimer.stop();
    emit detailFinished();
}

bool PanelSet::isFullDetail() const
{
    if (m_build)
        return false;
    for (QCustomPlot *plot : panels()) {
        for (int i = 0; i < plot->plottableCount(); ++i) {
            if (LodSeries *series = LodSeries::of(plot->plottable(i)); series && !series->isUpToDate())
                return false;
        }
    }
    return true;
}

void PanelSet::showLive(const ColumnConfig &config)
{
    m_file = nullptr;
    m_detail.reset();
    clearWaveform();
    m_showsFile = false;
    m_live = true;
    m_liveEnded = false;
    m_newest = nullptr;
    m_history = nullptr;
    m_historyShown = 0;
    m_liveFirst = 0;
    m_liveConfig = config;
    const bool wasFollowing = m_followingView;
    m_followingView = true;
    m_liveTrack = config.cols.contains(gps::LONGITUDE) && config.cols.contains(gps::LATITUDE);
    m_trajSeries->setSource(RecordTable(), -1, -1);
    m_altSeries->setSource(RecordTable(), -1);
    setTimeAxis(RecordTable(), -1, false); // the live records by their position
    m_waveform->xAxis->setLabel(QStringLiteral("Latest Points (Index)"));
    for (int i = 0; i < 3; ++i)
        m_curves.append(plotpanels::addGraph(m_waveform, QColor(channelColor(i)), curveWidth, config.labels.value(i)));
    m_waveform->legend->setVisible(true);
    for (QCustomPlot *plot : panels())
        plot->replot();
    m_following = panels();
    if (!wasFollowing)
        emit followingChanged(true);
}

void PanelSet::setHistory(const LiveHistory *history)
{
    m_history = history;
}

void PanelSet::setFollowing(bool follow)
{
    if (follow == m_followingView)
        return;
    if (!follow) {
        lookBack();
        return;
    }
    m_followingView = true;
    m_fitOnShow.clear();
    for (QCPGraph *graph : std::as_const(m_historyCurves))
        m_waveform->removeGraph(graph);
    m_historyCurves.clear();
    m_historySeries.clear();
    for (QCPGraph *graph : std::as_const(m_curves))
        graph->setVisible(true);
    m_trajSeries->setSource(RecordTable(), -1, -1);
    m_altSeries->setSource(RecordTable(), -1);
    m_waveform->xAxis->setLabel(QStringLiteral("Latest Points (Index)"));
    m_altitude->xAxis->setLabel(indexLabel);
    feedLiveTrack();
    m_following = panels();
    for (QCustomPlot *plot : panels())
        plotpanels::fitToData(plot);
    emit followingChanged(true);
}

void PanelSet::lookBack()
{
    if (!m_live || !m_followingView || !m_history || m_history->size() == 0)
        return;
    m_followingView = false;
    // What is shown stays where it is: the newest records' positions become their
    // indices in the whole reception.
    for (QCustomPlot *plot : indexPanels()) {
        const QCPRange r = plot->xAxis->range();
        plot->xAxis->setRange(r.lower + double(m_liveFirst), r.upper + double(m_liveFirst));
        plot->xAxis->setLabel(indexLabel);
    }
    for (QCPGraph *graph : std::as_const(m_curves))
        graph->setVisible(false);
    // The same channels over the history, while the view looks back.
    for (int i = 0; i < m_curves.size(); ++i) {
        QCPGraph *graph = plotpanels::addGraph(m_waveform, QColor(channelColor(i)), curveWidth, m_liveConfig.labels.value(i));
        graph->removeFromLegend();
        m_historyCurves.append(graph);
        m_historySeries.append(new DecimatedGraph(graph));
    }
    m_historyShown = 0;
    // A hidden track takes in the history when its tab is shown.
    showHistory(m_trajectory->isVisible());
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

void PanelSet::showHistory(bool track)
{
    const RecordTable &records = m_history->records();
    const FieldRoles roles = fieldRoles(records.layout());
    const QList<MinMaxPyramid> &pyramids = m_history->fields();
    for (int i = 0; i < m_historySeries.size() && i < roles.channels.size() && i < pyramids.size(); ++i)
        m_historySeries[i]->setGrowing(records, roles.channels[i], pyramids[i]);
    if (m_history->hasTrack() && m_liveTrack) {
        m_altSeries->setGrowing(records, roles.altitude, pyramids.last());
        if (track) {
            m_trajSeries->setGrowing(records, roles.longitude, roles.latitude,
                                     m_history->lon(), m_history->lat(), m_history->trackOnlyValid(), m_history->stream(),
                                     m_history->positions());
            m_trackGrown.start();
        }
    }
    m_historyShown = records.size();
}

void PanelSet::growHistory()
{
    const qsizetype before = m_historyShown;
    if (!m_history || m_history->size() == before)
        return;
    // The track is rasterized anew for its new records at most once a second; the
    // curves take them in at once, and are drawn again only where they show.
    const bool track = m_trajectory->isVisible() && (!m_trackGrown.isValid() || m_trackGrown.elapsed() >= 1000);
    showHistory(track);
    for (QCustomPlot *plot : indexPanels()) {
        if (plot->isVisible() && plot->xAxis->range().upper >= double(before) - 1)
            plot->replot(QCustomPlot::rpQueuedReplot);
    }
    if (track)
        m_trajectory->replot(QCustomPlot::rpQueuedReplot);
}

void PanelSet::setLiveRecords(const RecordRing &newest, const ColumnConfig &config, qint64 received)
{
    m_newest = &newest;
    // The newest records also while the view looks back (hidden): following again
    // shows them at once.
    const RecordTable kept = newest.view();
    for (int i = 0; i < m_curves.size() && i < config.data_cols.size(); ++i)
        static_cast<RunGraph *>(m_curves[i])->setValues(kept, kept.layout().indexOf(config.data_cols[i]), received - newest.size());
    if (!m_followingView) {
        growHistory();
        return;
    }
    m_liveFirst = received - newest.size();
    feedLiveTrack();
    replotLive();
}

void PanelSet::feedLiveTrack()
{
    // The trajectory and altitude panels keep their records: they get a copy, and only
    // while they are shown (a hidden tab is fed when it is shown).
    if (!m_live || !m_newest || !m_liveTrack || !m_trajectory->isVisible() || m_newest->size() == 0 || !m_followingView)
        return;
    const RecordTable kept = m_newest->copy();
    const FieldRoles roles = fieldRoles(kept.layout());
    m_trajSeries->setSource(kept, roles.longitude, roles.latitude);
    m_altSeries->setSource(kept, roles.altitude);
}

void PanelSet::replotLive()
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
    if (m_live && !m_followingView) {
        m_historyShown = 0; // a tab shown now takes in the track too
        growHistory();
        for (QCustomPlot *plot : panels()) {
            if (plot->isVisible() && m_fitOnShow.removeAll(plot))
                plotpanels::fitToData(plot, false);
        }
    } else if (m_live) {
        feedLiveTrack();
        for (QCustomPlot *plot : std::as_const(m_following))
            plotpanels::followData(plot);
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
    if (m_live && m_liveEnded) {
        // All of an ended reception, as for a file.
        lookBack();
        m_following.clear();
        for (QCustomPlot *plot : panels()) {
            if (!plot->isVisible()) {
                if (!m_fitOnShow.contains(plot))
                    m_fitOnShow.append(plot); // fitted once its tab shows the records
                continue;
            }
            plotpanels::fitToData(plot, false);
            plot->replot(QCustomPlot::rpQueuedReplot);
        }
        return;
    }
    if (m_live && !m_followingView) {
        setFollowing(true);
        return;
    }
    for (QCustomPlot *plot : panels()) {
        plotpanels::fitToData(plot);
        if (m_live && !m_following.contains(plot))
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
    const bool show = time && m_showsFile && timeField >= 0;
    for (QCustomPlot *plot : indexPanels()) {
        if (show) {
            plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TimeOfDayTicker(table, timeField)));
            plot->xAxis->setLabel(QStringLiteral("GPS Time (时:分:秒)"));
        } else {
            plot->xAxis->setTicker(plotpanels::indexTicker());
            if (m_showsFile)
                plot->xAxis->setLabel(indexLabel);
        }
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
}
