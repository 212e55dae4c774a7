/*
 * Hands requests to a LatestRequestWorker, whose thread runs rangeStats, and emits the outcome as
 * ready() on the owner's thread.
 */
#include "analysis/rangestatsworker.h"

RangeStatsWorker::RangeStatsWorker(QObject *parent)
    : QObject(parent),
      m_worker(
          this,
          [](Job &job, Outcome &out, const std::atomic<bool> *abandon) {
              // The range travels with the result, so that a receiver of ready() can tell which
              // records it covers.
              out.first = job.first;
              out.last = job.last;
              return rangeStats(job.table, job.fields, job.first, job.last, out.stats, abandon, job.withPosition);
          },
          [this](const Outcome &out) { emit ready(out.first, out.last, out.stats); })
{
}

void RangeStatsWorker::request(const RecordTable &table, const QList<int> &fields, qsizetype first, qsizetype last,
                               const QList<bool> &withPosition)
{
    m_worker.request(Job{table, fields, first, last, withPosition});
}
