#pragma once

#include "analysis/handoff.h"
#include "records/rangestats.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Computes range statistics on a thread of its own, newest request first: a request
// made while an older one runs abandons the older, so dragging a cursor over a long
// recording never queues up work and never blocks the window.
class RangeStatsWorker : public QObject
{
    Q_OBJECT

public:
    explicit RangeStatsWorker(QObject *parent = nullptr);
    ~RangeStatsWorker() override;

    // withPosition: see rangeStats.
    void request(const RecordTable &table, const QList<int> &fields, qsizetype first, qsizetype last,
                 const QList<bool> &withPosition = {});
    // Abandons what was asked for: no result comes for it.
    void cancel();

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
        quint64 generation = 0;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_pending;
    bool m_quit = false;
    std::atomic<quint64> m_generation{0};
    std::atomic<bool> m_abandon{false};
    Handoff m_handoff{this};
    std::thread m_thread;
};
