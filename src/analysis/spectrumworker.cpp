#include "analysis/spectrumworker.h"

SpectrumWorker::SpectrumWorker(QObject *parent)
    : QObject(parent)
{
    m_thread = std::thread([this] { run(); });
}

SpectrumWorker::~SpectrumWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_abandon = true;
    m_wake.notify_all();
    m_thread.join();
}

void SpectrumWorker::request(Request request)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_pending = std::move(request);
        m_abandon = true; // the running job, if any, is out of date
    }
    m_wake.notify_all();
}

void SpectrumWorker::cancel()
{
    std::lock_guard lock(m_mutex);
    m_pending.reset();
    ++m_generation;
    m_abandon = true;
}

double SpectrumWorker::progress() const
{
    const qint64 total = m_total.load();
    return total > 0 ? std::min(1.0, double(m_done.load()) / double(total)) : 0.0;
}

void SpectrumWorker::run()
{
    for (;;) {
        Request job;
        quint64 generation = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || m_pending.has_value(); });
            if (m_quit)
                return;
            job = std::move(*m_pending);
            m_pending.reset();
            generation = m_generation.load();
            m_abandon = false;
        }
        // The spectrogram reads a few segments a column: counted as that many.
        const qint64 segments = job.params.segmentsIn(job.last - job.first + 1);
        const qint64 imageWork = job.imageField < 0 ? 0
            : std::min<qint64>(segments, qint64(job.imageColumns) * spectrum::SEGMENTS_PER_COLUMN);
        m_done = 0;
        m_total = segments * job.fields.size() + imageWork;
        spectrum::Result result;
        spectrum::Spectrogram image;
        bool ok = false;
        try {
            ok = spectrum::welch(job.table, job.fields, job.first, job.last, job.params, result, &m_abandon, &m_done);
            if (m_abandon)
                continue;
            if (ok && job.imageField >= 0
                && !spectrum::spectrogram(job.table, job.imageField, job.first, job.last, job.params, job.imageColumns,
                                          job.imageRows, image, &m_abandon))
                continue;
        } catch (const std::bad_alloc &) {
            // A segment too long for the memory there is: said, not a crash.
            result = spectrum::Result();
            result.outOfMemory = true;
            ok = false;
        }
        m_done = m_total.load();
        job.table = RecordTable(); // the records are not kept past the work
        m_handoff.post([this, generation, ok, result = std::move(result), image = std::move(image)] {
            if (generation == m_generation.load())
                emit ready(ok, result, image);
        });
    }
}
