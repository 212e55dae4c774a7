#pragma once

#include "recordtable.h"

#include <QObject>
#include <QSize>

#include <qcustomplot.h>

// A plottable whose points come from a RecordTable and are cut down to what the
// pixels can show, recomputed whenever the view or the panel size changes. Drawing
// then costs in proportion to the panel's pixels, not to the number of records,
// and memory stays at the records themselves. Lives as a child of its plottable.
class LodSeries : public QObject
{
    Q_OBJECT

public:
    // Bounds of all source data (not only of what is drawn now); false when there is none.
    virtual bool bounds(QCPRange &keys, QCPRange &values) const = 0;
    // The LodSeries driving a plottable, or nullptr.
    static LodSeries *of(QCPAbstractPlottable *plottable);

protected:
    explicit LodSeries(QCPAbstractPlottable *plottable);
    void markDirty() { m_dirty = true; }
    virtual void rebuild() = 0;

    QCPAbstractPlottable *m_plottable;

private:
    void onLayout();

    bool m_dirty = true;
    QCPRange m_lastKeys;
    QCPRange m_lastValues;
    QSize m_lastSize;
};

// A line of one field against the record index. At most about two points a pixel
// column: the lowest and the highest value of the records that fall into it, so every
// extreme is still drawn. Non-finite values leave a gap.
class DecimatedGraph : public LodSeries
{
    Q_OBJECT

public:
    explicit DecimatedGraph(QCPGraph *graph);
    void setSource(const RecordTable &table, int field);

    bool bounds(QCPRange &keys, QCPRange &values) const override;

protected:
    void rebuild() override;

private:
    double at(qsizetype i) const; // non-finite as NaN
    // Lowest and highest finite value in [from, to) with their indices (-1: none).
    void scan(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const;
    void scanRecords(qsizetype from, qsizetype to, double &lo, qsizetype &loAt, double &hi, qsizetype &hiAt) const;

    static constexpr qsizetype blockSize = 64;
    RecordTable m_table;
    FieldType m_type = FieldType::F32;
    int m_offset = 0;
    // Per block of blockSize records: lowest and highest finite value and where they are.
    QVector<double> m_blockLo, m_blockHi;
    QVector<qsizetype> m_blockLoAt, m_blockHiAt;
    QCPRange m_valueBounds;
    bool m_hasValues = false;
};

// A parametric longitude/latitude curve in record order. Records whose longitude and
// latitude are both non-zero are drawn; when there is none, all are. Consecutive
// points that land on the same pixel are drawn as one.
class TrajectoryCurve : public LodSeries
{
    Q_OBJECT

public:
    explicit TrajectoryCurve(QCPCurve *curve);
    void setSource(const RecordTable &table, int lonField, int latField);
    // The number of records drawn before thinning (valid ones, or all when none is valid).
    qsizetype pointCount() const { return m_pointCount; }

    bool bounds(QCPRange &keys, QCPRange &values) const override;

protected:
    void rebuild() override;

private:
    RecordTable m_table;
    int m_lonOffset = 0;
    int m_latOffset = 0;
    bool m_onlyValid = false;
    qsizetype m_pointCount = 0;
    QCPRange m_keyBounds, m_valueBounds;
    bool m_hasBounds = false;
};
