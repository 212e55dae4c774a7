#pragma once

#include "analysis/recordrange.h"
#include "records/rangestats.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <qcustomplot.h>

class Dataset;
class LiveLabel;
class PanelSet;
class QCheckBox;
class QComboBox;
class QLabel;
class RangeStatsWorker;

// The A/B cursors on the index panels (dragged lines, their readout and the
// statistics between them from a worker), the record under the mouse, and the time
// axis of the index panels. Reads only the records of the dataset, with the layout and
// columns they were read with.
class CursorController : public QObject
{
    Q_OBJECT

public:
    CursorController(const Dataset &data, PanelSet &panels, QCheckBox *shownBox, QLabel *readout, LiveLabel *hover,
                     QComboBox *axisBox, QObject *parent = nullptr);

    // Shown or not (as the check box is); placed a quarter from each side of the view.
    void setShown(bool shown);
    bool isShown() const;
    void setCursor(int which, double index);
    double position(int which) const { return m_at[which]; }
    // The records [first, last] between the cursors.
    qsizetype first() const { return qsizetype(std::min(m_at[0], m_at[1])); }
    qsizetype last() const { return qsizetype(std::max(m_at[0], m_at[1])); }
    // The records a tool works on (see recordrange::pick), of the dataset the panels
    // show; false when there are none.
    bool records(recordrange::Span span, qsizetype *first, qsizetype *last) const;

    // The statistics between the cursors of the fields the readout lists (the plotted
    // channels, and the altitude where there is one), once computed.
    bool statsReady() const { return m_ready; }
    const QList<FieldStats> &stats() const { return m_stats; }
    const QStringList &statsLabels() const { return m_labels; }
    // A and B on each index panel.
    const QList<QCPItemStraightLine *> &lines() const { return m_lines; }

    void setTimeAxis(bool time);
    bool isTimeAxis() const;

    // The panels show the dataset's records now (a file, a finished reception), or the
    // newest records of a reception: cursors and hover only over the former.
    void recordsShown();
    void liveShown();

signals:
    // A cursor moved, or the cursors were shown or hidden.
    void rangeChanged();

private:
    void updateReadout();
    void mousePress(QCustomPlot *plot, QMouseEvent *event);
    void mouseMove(QCustomPlot *plot, QMouseEvent *event);
    void mouseRelease(QCustomPlot *plot, QMouseEvent *event);
    void hover(QCustomPlot *plot, QMouseEvent *event);

    const Dataset &m_data;
    PanelSet &m_panels;
    QCheckBox *m_shownBox;
    QLabel *m_readout;
    LiveLabel *m_hover;
    QComboBox *m_axisBox;
    QList<QCPItemStraightLine *> m_lines; // A, B for each index panel, in panel order
    double m_at[2] = {0, 0};
    int m_dragged = -1;
    QCP::Interactions m_savedInteractions;
    QCP::SelectionRectMode m_savedRectMode = QCP::srmNone;
    RangeStatsWorker *m_worker;
    QList<FieldStats> m_stats;
    QStringList m_labels;
    bool m_ready = false;
};
