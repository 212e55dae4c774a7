#pragma once

#include "analysis/latestrequest.h"
#include "records/rangestats.h"

#include <QObject>




// Computes range statistics on a thread of its own, newest request first (see
// LatestRequestWorker): dragging a cursor over a long recording never queues up work.
class RangeStatsWorker : public QObject
{
    Q_OBJECT

public:
    explicit RangeStatsWorker(QObject *parent = nullptr);

    // withPosition: see rangeStats.
    void request(const RecordTable &table, const QList<int> &fields, qsizetype first, qsizetype last,
                 const QList<bool> &withPosition = {});
    // Abandons what was asked for: no result comes for it.
    void cancel() { m_worker.cancel(); }

signals:
    // On the owner's thread, for the newest request only.
    void ready(qsizetype first, qsizetype last, const QList<FieldStats> &stats);

private:
    struct Job
    {
        RecordTable table;
        QList<int> fields;
        qsizetype first = 0, last = -1;
        QList<bool> withPosition;
    };
    struct Outcome
    {
        qsizetype first = 0, last = -1;
        QList<FieldStats> stats;
    };
    LatestRequestWorker<Job, Outcome> m_worker;
};
