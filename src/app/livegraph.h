#pragma once

#include "recordtable.h"

#include <qcustomplot.h>

#include <vector>

// A live curve: one field of the newest records against their position. It is drawn
// as one vertical run of pixels per pixel column, covering the rows that the line
// through every point, stroked with the graph's pen, covers in that column (within a
// pixel). That costs in proportion to the panel's width and needs no stroker, where
// stroking thousands of short wide segments costs milliseconds on every refresh.
// The graph's data holds every point; a refresh of the same length rewrites it in
// place and allocates nothing. Non-finite values leave a gap, as in any graph.
class LiveGraph : public QCPGraph
{
public:
    LiveGraph(QCPAxis *keyAxis, QCPAxis *valueAxis);

    // x = 0 .. n - 1, y = the field of each record.
    void setValues(const RecordTable &table, int field);

    QCPRange getValueRange(bool &foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange &inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter *painter) override;

private:
    void addSegment(double x0, double y0, double x1, double y1, bool capStart, bool capEnd);

    QCPRange m_valueBounds;
    bool m_hasValues = false;
    // Per pixel column of the last draw: lowest and highest covered pixel y.
    std::vector<double> m_top, m_bottom;
    QVector<QRect> m_runs;
    int m_left = 0;
    double m_halfWidth = 0.5;
};
