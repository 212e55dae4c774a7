#include "analysis/rangestatsworker.h"


RangeStatsWorker::RangeStatsWorker(QObject *parent)
    : QObject(parent)
{
    m_thread = std::thread([this] { run(); });
}

RangeStatsWorker::~RangeStatsWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_abandon = true;
    m_wake.notify_all();
    m_thread.join();
}

void RangeStatsWorker::request(const RecordTable &table, const QList<int> &fields, qsizetype first, qsizetype last,
                               const QList<bool> &withPosition)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = Job{table, fields, first, last, withPosition, ++m_generation};
        m_abandon = true; // the running job, if any, is out of date
    }
    m_wake.notify_all();
}

void RangeStatsWorker::cancel()
{
    std::lock_guard lock(m_mutex);
    m_pending.reset();
    ++m_generation;
    m_abandon = true;
}

void RangeStatsWorker::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || m_pending.has_value(); });
            if (m_quit)
                return;
            job = std::move(*m_pending);
            m_pending.reset();
            m_abandon = false;
        }
        QList<FieldStats> stats;
        if (!rangeStats(job.table, job.fields, job.first, job.last, stats, &m_abandon, job.withPosition))
            continue;
        job.table = RecordTable(); // the records are not kept past the work
        m_handoff.post([this, first = job.first, last = job.last, generation = job.generation, stats] {
            if (generation == m_generation.load())
                emit ready(first, last, stats);
        });
    }
}
