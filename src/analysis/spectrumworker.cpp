#include "analysis/spectrumworker.h"

SpectrumWorker::SpectrumWorker(QObject *parent)
    : QObject(parent),
      m_worker(
          this, [this](Request &job, Outcome &out, const std::atomic<bool> *abandon) { return compute(job, out, abandon); },
          [this](const Outcome &out) { emit ready(out.ok, out.result, out.image); })
{
}

double SpectrumWorker::progress() const
{
    const qint64 total = m_total.load();
    return total > 0 ? std::min(1.0, double(m_done.load()) / double(total)) : 0.0;
}

bool SpectrumWorker::compute(Request &job, Outcome &out, const std::atomic<bool> *abandon)
{
    // The spectrogram reads a few segments a column: counted as that many.
    const qint64 segments = job.params.segmentsIn(job.last - job.first + 1);
    const qint64 imageWork = job.imageField < 0 ? 0
        : std::min<qint64>(segments, qint64(job.imageColumns) * spectrum::SEGMENTS_PER_COLUMN);
    m_done = 0;
    m_total = segments * job.fields.size() + imageWork;
    try {
        out.ok = spectrum::welch(job.table, job.fields, job.first, job.last, job.params, out.result, abandon, &m_done);
        if (*abandon)
            return false;
        if (out.ok && job.imageField >= 0
            && !spectrum::spectrogram(job.table, job.imageField, job.first, job.last, job.params, job.imageColumns,
                                      job.imageRows, out.image, abandon))
            return false;
    } catch (const std::bad_alloc &) {
        // A segment too long for the memory there is: said, not a crash.
        out.result = spectrum::Result();
        out.result.outOfMemory = true;
        out.ok = false;
    }
    m_done = m_total.load();
    return true;
}

// Its meta-object with it (see exportjob.cpp): datatool links no spectra.
#include "moc_spectrumworker.cpp"
