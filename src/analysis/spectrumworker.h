#pragma once

#include "analysis/handoff.h"
#include "analysis/welch.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Computes the spectra of a range on a thread of its own, newest request first: a
// request made while an older one runs abandons the older, so moving the view over a
// long recording never queues up work and never blocks the window.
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
    ~SpectrumWorker() override;

    void request(Request request);
    // Abandons what was asked for: no result comes for it.
    void cancel();
    // The share of the running request done, 0 to 1.
    double progress() const;

signals:
    // On the owner's thread, for the newest request only. ok false: no segment held
    // finite values only (result says how many were left out).
    void ready(bool ok, const spectrum::Result &result, const spectrum::Spectrogram &image);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_pending;
    bool m_quit = false;
    std::atomic<quint64> m_generation{0};
    std::atomic<bool> m_abandon{false};
    std::atomic<qint64> m_done{0}, m_total{0};
    Handoff m_handoff{this};
    std::thread m_thread;
};
