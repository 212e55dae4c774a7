#pragma once

#include "records/recordtable.h"

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <qcustomplot.h>

#include <memory>

class Dataset;
class DecimatedGraph;
class MapTileLayer;
class TileSource;
class RecordRing;
class TrajectoryCurve;

// A scale bar in metres at the bottom left of the trajectory panel over a base map.
class ScaleBar : public QCPLayerable
{
public:
    ScaleBar(QCustomPlot *plot, const TrajectoryCurve *track);

protected:
    void applyDefaultAntialiasingHint(QCPPainter *) const override {}
    void draw(QCPPainter *painter) override;

private:
    const TrajectoryCurve *m_track;
};

// The three plot panels (waveform, trajectory, altitude) and the series on them, with
// no window around them. They show a dataset: a file's records in full detail, or a
// reception's, growing. Following the newest records of a reception (drawn from its
// ring) or looking back over all of them is view state only: every record shown is
// the dataset's, the same for a file, a reception and a file another program writes.
// The panels are made here and belong to whoever adds them to a layout; panels never
// put in one are deleted with the set.
class PanelSet : public QObject
{
    Q_OBJECT

public:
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
    // The waveform's curves of a reception's newest records (none for a file).
    const QList<QCPGraph *> &curves() const { return m_curves; }
    const TrajectoryCurve *trajectorySeries() const { return m_trajSeries; }

    // Shows data from now on, with its growth and its detail as they come: a file
    // fitted; a reception following its newest records (showNewest).
    void show(const Dataset &data);
    // The newest records of the reception shown; received counts every record so far,
    // the newest included. Drawn while the view follows them; kept while it looks back,
    // so that following again shows them at once.
    void showNewest(const RecordRing &newest, qint64 received);
    // Whether the view follows the newest records of a reception. Panning or zooming a
    // panel stops it: the panels then show any part of the reception by record index;
    // following again (only while it runs) fits them to the newest records.
    bool isFollowing() const { return m_follow; }
    void setFollowing(bool follow);
    // Whether the panels show a dataset's records (a file, or a reception in any view).
    bool showsRecords() const { return m_data != nullptr; }
    const Dataset *dataset() const { return m_data; }
    // While following, the index panels' x is the position among the newest records,
    // firstShown() the record index of the first.
    qint64 firstShown() const { return m_follow ? m_liveFirst : 0; }
    // The waveform's view as record indices of the whole dataset.
    QCPRange visibleRecords() const;
    // Brings panels that have just been shown (another tab) up to date.
    void refreshShown();

    // Fits every panel to its records: a running reception follows its newest again, an
    // ended one is shown whole, as a file.
    void reset();
    void setRectangleZoom(bool zoom);
    // Brings records [first, last] into view on the waveform and the altitude, with
    // margin and the values fitted (a found event), marked by a band; stops following.
    void showRecords(qsizetype first, qsizetype last);
    // Runs of records marked by a strip along the top of the waveform and the altitude
    // panel (events found), inclusive [first, last] pairs in record order; none: none.
    void setMarks(const QList<std::pair<qsizetype, qsizetype>> &runs);
    QList<std::pair<qsizetype, qsizetype>> marks() const;
    // Gaps of a reception (its link lost and back) after these numbers of records: a
    // dashed line between the records on each side, on the waveform and the altitude panel.
    void setGaps(const QList<qsizetype> &afterRecords);
    QList<qsizetype> gaps() const;
    // The x axis of the index panels as the records' time of day (field gps_time of
    // table), or as the index.
    void setTimeAxis(const RecordTable &table, int timeField, bool time);

    // The base map under the track (Web Mercator tiles from the user's files), or none
    // (null): the track is then drawn in degrees, longitude against latitude.
    void setBaseMap(std::shared_ptr<TileSource> tiles);
    const std::shared_ptr<TileSource> &baseMap() const;
    MapTileLayer *mapLayer() const { return m_mapTiles; }
    // The track coloured by a field or derived channel of the records shown (the mean on
    // each pixel, viridis), with a legend beside the panel; empty: the one blue line.
    // The range is the 2nd to 98th percentile of its values until one is set (or the
    // legend's axis is dragged or zoomed).
    void setColorBy(const QString &name);
    const QString &colorBy() const { return m_colorBy; }
    void setColorRange(double lo, double hi);
    QCPRange colorRange() const { return {m_colorLo, m_colorHi}; }
    QCPColorScale *colorLegend() const { return m_colorScale; }
    // The A and B cursors on the track: marks at the positions of records a and b of
    // the records shown (none for -1, or a record without a fix).
    void setTrackCursors(qsizetype a, qsizetype b);
    // Where a position (degrees) lies on the trajectory panel's axes, and back.
    QPointF trackPoint(double lon, double lat) const;
    QPointF trackPosition(QPointF coords) const;

    // True when what every panel shows is the full detail of its view.
    bool isFullDetail() const;
    bool isBuildingDetail() const;

signals:
    void followingChanged(bool following);

private:
    void clearWaveform();
    void clearMarks();
    void addChannelCurves();
    void feedCurves();
    void feedTrack();
    void takeGrowth();
    void takeDetail();
    void feedNewestTrack();
    void replotNewest();
    void lookBack();
    void showFollowView(bool follow);
    // Puts a mark on the track at a position, kept to be placed again with the map.
    void placeOnTrack(QCPItemTracer *tracer, double lon, double lat) const;
    void keepEqualScales();
    void applyColor();

    QCustomPlot *m_waveform;
    QCustomPlot *m_trajectory;
    QCustomPlot *m_altitude;
    QList<QCPAbstractItem *> m_marks; // over the records shown by showRecords
    QList<class RunStrip *> m_strips;  // see setMarks
    QList<class GapLines *> m_gapLines; // see setGaps
    QList<QCPAbstractItem *> m_gapCrosses; // ... and on the track
    QCPCurve *m_trajCurve;
    QCPGraph *m_altCurve;
    TrajectoryCurve *m_trajSeries;
    MapTileLayer *m_mapTiles;
    QString m_colorBy;
    double m_colorLo = 0, m_colorHi = 1;
    bool m_colorRangeSet = false;
    QCPColorScale *m_colorScale = nullptr;
    QCPItemTracer *m_cursorMarks[2] = {nullptr, nullptr};
    DecimatedGraph *m_altSeries;
    QList<QCPGraph *> m_curves;
    QList<QCPGraph *> m_newestCurves;        // a reception's newest records, drawn from its ring
    QList<QCPGraph *> m_channelCurves;       // the dataset's channels
    QList<DecimatedGraph *> m_channelSeries; // ... and their series
    const Dataset *m_data = nullptr;
    QList<QMetaObject::Connection> m_dataLinks;
    bool m_follow = false;
    const RecordRing *m_newest = nullptr;
    qint64 m_liveFirst = 0;           // the record index of the first newest record drawn
    QList<QCustomPlot *> m_following; // panels that follow the newest records
    QList<QCustomPlot *> m_fitOnShow; // hidden when the view changed: fitted when shown
    qsizetype m_curvesShown = 0;      // dataset records the curves have
    qsizetype m_trackShown = 0;       // ... and the track
    QElapsedTimer m_trackGrown;       // since the track last took in new records
    QTimer m_trackLater;              // the track's last growth, once a second has passed
    // The panels' ranges right after the last fit to a preview: still there when the
    // full detail comes, the user has not moved them, and they are fitted again.
    QList<QPair<QCPRange, QCPRange>> m_previewFit;
};
