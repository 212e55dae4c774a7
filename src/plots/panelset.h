#pragma once

#include "records/recordtable.h"

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <qcustomplot.h>

#include <memory>

class Dataset;
struct FileDetail;
class DecimatedGraph;
class LiveHistory;
class LodBuild;
class RecordRing;
class TrajectoryCurve;

// The three plot panels (waveform, trajectory, altitude) and the series on them, with
// no window around them: what they show (a file's records in full detail, or the newest
// records of a reception), fitting, following live data, view resets and the zoom
// mode. The panels are made here and belong to whoever adds them to a layout; panels
// never put in one are deleted with the set. The level of detail of a file is built
// on a worker (detailStarted/Progress/Finished); a set that shows another file or
// goes live ends the work for the last one.
class PanelSet : public QObject
{
    Q_OBJECT

public:
    // Files up to this many records get their level of detail before the first paint.
    static constexpr qsizetype SYNC_LOD_LIMIT = qsizetype(2) << 20;
    // A file that grew by more than this at once gets its detail built anew on the worker.
    static constexpr qsizetype GROW_ON_WORKER = qsizetype(4) << 20;

    explicit PanelSet(QObject *parent = nullptr);
    ~PanelSet() override;

    QCustomPlot *waveform() const { return m_waveform; }
    QCustomPlot *trajectory() const { return m_trajectory; }
    QCustomPlot *altitude() const { return m_altitude; }
    QList<QCustomPlot *> panels() const { return {m_waveform, m_trajectory, m_altitude}; }
    // The panels whose x axis is the record index (cursors, time of day).
    QList<QCustomPlot *> indexPanels() const { return {m_waveform, m_altitude}; }
    QCPCurve *trajectoryCurve() const { return m_trajCurve; }
    QCPGraph *altitudeCurve() const { return m_altCurve; }
    const QList<QCPGraph *> &curves() const { return m_curves; }
    const TrajectoryCurve *trajectorySeries() const { return m_trajSeries; }

    // A file's records: the plotted channels, and the track and altitude where the
    // layout has them, fitted, with the level of detail on its way.
    void showFile(const Dataset &data);
    // Three empty curves named by config for the newest records of a reception; the
    // panels follow the data until the user moves one.
    void showLive(const ColumnConfig &config);
    // The newest records on the live panels, drawn where shown; received counts every
    // record so far, the newest included. While the view looks back, the history's
    // new records are taken in instead.
    void setLiveRecords(const RecordRing &newest, const ColumnConfig &config, qint64 received);
    // Everything received so far, for looking back during the reception (null: none).
    void setHistory(const LiveHistory *history);
    // While receiving: whether the panels follow the newest records. Panning or zooming
    // a panel stops it: then the panels show any part of the history, by record index
    // over the whole reception; following again fits them to the newest records.
    bool isFollowing() const { return m_followingView; }
    void setFollowing(bool follow);
    bool showsFile() const { return m_showsFile; }
    // Whether the panels show records of the dataset: a file, or a reception (running
    // or ended; following its newest records or looking back).
    bool showsRecords() const { return m_showsFile || m_live; }
    // Following the newest records of a reception: the index panels' x is then the
    // position among the newest records, firstShown() the record index of the first.
    bool followsLive() const { return m_live && m_followingView; }
    qint64 firstShown() const { return followsLive() ? m_liveFirst : 0; }
    // The waveform's view as record indices of the whole dataset.
    QCPRange visibleRecords() const;
    // The reception has ended: its records stay, and following them means nothing more;
    // a reset fits the panels to all of them, as for a file.
    void endLive() { m_liveEnded = true; }
    // The file shown has grown (Dataset::grown): the series take in the new records,
    // their pyramids are extended, and index panels whose view reached the end move on
    // with it. Nothing for a reception, whose growth comes through the live path.
    void growFile();
    // Brings panels that have just been shown (another tab) up to date.
    void refreshShown();

    // Fits every panel; live panels follow their data again.
    void reset();
    void setRectangleZoom(bool zoom);
    // The x axis of the index panels as the records' time of day (field gps_time of
    // table), or as the index.
    void setTimeAxis(const RecordTable &table, int timeField, bool time);

    // True when what every panel shows is the full detail of its view.
    bool isFullDetail() const;
    bool isBuildingDetail() const { return bool(m_build); }
    // Ends the detail work; the preview stays.
    void cancelDetail();

signals:
    void followingChanged(bool following);
    void detailStarted();
    void detailProgress(int percent);
    void detailFinished();

private:
    void clearWaveform();
    void setFileSources(const Dataset &data);
    // refit: panels the user has not moved by the time the detail comes are fitted to it.
    void startDetail(const Dataset &data, bool refit = true);
    void applyDetail(LodBuild &build);
    void feedLiveTrack();
    void replotLive();
    void lookBack();
    void showHistory(bool track);
    void growHistory();

    QCustomPlot *m_waveform;
    QCustomPlot *m_trajectory;
    QCustomPlot *m_altitude;
    QCPCurve *m_trajCurve;
    QCPGraph *m_altCurve;
    TrajectoryCurve *m_trajSeries;
    DecimatedGraph *m_altSeries;
    QList<QCPGraph *> m_curves;
    QList<DecimatedGraph *> m_channelSeries;
    bool m_showsFile = false;
    bool m_live = false;
    bool m_liveTrack = false;         // the live layout has a track
    bool m_liveEnded = false;         // the reception shown has been stopped
    const RecordRing *m_newest = nullptr; // the live records, for a hidden tab shown later
    QList<QCustomPlot *> m_following; // live panels that follow their data
    // Looking back during a reception.
    const LiveHistory *m_history = nullptr;
    ColumnConfig m_liveConfig;
    bool m_followingView = true;
    qint64 m_liveFirst = 0;           // the record index of the first newest record drawn
    qsizetype m_historyShown = 0;     // history records the panels have
    QList<QCPGraph *> m_historyCurves;
    QList<DecimatedGraph *> m_historySeries;
    QElapsedTimer m_trackGrown;       // since the track last took in new records
    QList<QCustomPlot *> m_fitOnShow; // hidden when the view began to look back
    std::unique_ptr<LodBuild> m_build;
    // The file shown, and the pyramids of its detail once built, extended as it grows.
    const Dataset *m_file = nullptr;
    std::unique_ptr<struct FileDetail> m_detail;
    quint64 m_fileStreams = 0;
    QTimer m_progressTimer;
    // The panels' ranges right after the last fit to a preview: still there when the
    // full detail comes, the user has not moved them, and they are fitted again.
    QList<QPair<QCPRange, QCPRange>> m_previewFit;
};
