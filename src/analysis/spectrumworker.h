#pragma once

#include "analysis/latestrequest.h"
#include "analysis/welch.h"

#include <QObject>

// Computes the spectra of a range on a thread of its own, newest request first (see
// LatestRequestWorker): moving the view over a long recording never queues up work.
class SpectrumWorker : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        RecordTable table;
        QList<int> fields;
        qint64 first = 0, last = -1;
        spectrum::Params params;
        int imageField = -1; // the field of the spectrogram; none when < 0
        int imageColumns = 0, imageRows = 0;
    };

    explicit SpectrumWorker(QObject *parent = nullptr);

    void request(Request request) { m_worker.request(std::move(request)); }
    // Abandons what was asked for: no result comes for it.
    void cancel() { m_worker.cancel(); }
    // The share of the running request done, 0 to 1.
    double progress() const;

signals:
    // On the owner's thread, for the newest request only. ok false: no segment held
    // finite values only (result says how many were left out).
    void ready(bool ok, const spectrum::Result &result, const spectrum::Spectrogram &image);

private:
    struct Outcome
    {
        bool ok = false;
        spectrum::Result result;
        spectrum::Spectrogram image;
    };
    bool compute(Request &job, Outcome &out, const std::atomic<bool> *abandon);

    std::atomic<qint64> m_done{0}, m_total{0};
    LatestRequestWorker<Request, Outcome> m_worker;
};
