#pragma once

#include "records/recordtable.h"

#include <qcustomplot.h>

#include <vector>

// A graph drawn as one vertical run of pixels per pixel column, covering the rows that
// the line through every point, stroked with the graph's pen, covers in that column
// (within a pixel). That costs in proportion to the panel's width and needs no
// stroker, where stroking thousands of short wide segments costs milliseconds on
// every replot. Every curve of the window is one: the live curves, which hold the
// newest records (setValues), and the curves of a file, which hold up to four points
// a pixel column from its pyramid. SVG and PDF images get the true line. Non-finite values
// leave a gap, as in any graph.
class RunGraph : public QCPGraph
{
public:
    RunGraph(QCPAxis *keyAxis, QCPAxis *valueAxis);

    // x = 0 .. n - 1, y = the field of each record. A refresh of the same length
    // rewrites the data in place and allocates nothing. first: the number of the first
    // record in the whole stream, or -1. Where it has only moved on since the last draw
    // of the same view, the next draw computes only the columns that changed.
    void setValues(const RecordTable &table, int field, qint64 first = -1);

    QCPRange getValueRange(bool &foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange &inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter *painter) override;

private:
    void addSegment(double x0, double y0, double x1, double y1, bool capStart, bool capEnd);
    void addShortSegment(double x0, double y0, double x1, double y1);
    template <typename ToX, typename ToY>
    bool addDense(const QCPGraphData *points, qsizetype count, ToX toX, ToY toY, int firstColumn, int lastColumn);
    template <typename ToX, typename ToY>
    bool redoColumns(const QCPGraphData *points, qsizetype count, ToX toX, ToY toY, int firstColumn, int lastColumn);
    void drawRuns(QCPPainter *painter, const QRect &clip, double dpr);
    // The image the painter paints into, and where in it, where runs can be stored
    // into its pixels: an opaque colour, no transform, a rectangle's clip.
    QImage *directTarget(QCPPainter *painter, double dpr, QRect &limit) const;

    bool m_valuesSet = false; // the data came from setValues, with its bounds
    QCPRange m_valueBounds;
    bool m_hasValues = false;
    // Per pixel column of the last draw: lowest and highest covered pixel y.
    std::vector<double> m_top, m_bottom;
    QVector<QRect> m_runs; // in device pixels
    std::vector<double> m_x, m_y, m_lo, m_hi, m_w; // a dense curve's points and segments
    int m_left = 0;
    double m_halfWidth = 0.5;
    // What the columns of the last draw were computed for.
    struct View
    {
        QRect clip;
        double h = 0, kLo = 0, kx0 = 0, kx = 0, vLo = 0, vy0 = 0, vy = 0;
        qsizetype count = -1;
        bool operator==(const View &) const = default;
    };
    View m_drawn;
    qint64 m_first = -1, m_drawnFirst = -1;
    double m_shift = 0; // pixels the last draw put the curve right of its keys, |shift| <= 0.5
};
