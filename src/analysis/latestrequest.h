#pragma once

#include "analysis/handoff.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Work on a thread of its own, newest request first: a request made while an older one
// runs abandons the older (compute sees abandon raised and stops), so moving a cursor or
// a view over a long recording never queues up work and never blocks the window. The
// result of the newest request only is delivered, on the owner's thread. Keep it as the
// last member of its owner: it is destroyed (and its thread joined) before what compute
// and deliver use.
template<typename Request, typename Result>
class LatestRequestWorker
{
public:
    // On the worker: false when abandoned (nothing is delivered).
    using Compute = std::function<bool(Request &request, Result &result, const std::atomic<bool> *abandon)>;
    using Deliver = std::function<void(const Result &result)>;

    LatestRequestWorker(QObject *owner, Compute compute, Deliver deliver)
        : m_compute(std::move(compute)), m_deliver(std::move(deliver)), m_handoff(owner)
    {
        m_thread = std::thread([this] { run(); });
    }
    LatestRequestWorker(const LatestRequestWorker &) = delete;
    LatestRequestWorker &operator=(const LatestRequestWorker &) = delete;
    ~LatestRequestWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_abandon = true;
        m_wake.notify_all();
        m_thread.join();
    }

    void request(Request request)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_generation;
            m_pending = std::move(request);
            m_abandon = true; // the running one, if any, is out of date
        }
        m_wake.notify_all();
    }
    // Abandons what was asked for: nothing is delivered for it.
    void cancel()
    {
        std::lock_guard lock(m_mutex);
        m_pending.reset();
        ++m_generation;
        m_abandon = true;
    }

private:
    void run()
    {
        for (;;) {
            std::optional<Request> job;
            quint64 generation = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || m_pending.has_value(); });
                if (m_quit)
                    return;
                job.swap(m_pending);
                generation = m_generation.load();
                m_abandon = false;
            }
            Result result;
            const bool done = m_compute(*job, result, &m_abandon);
            job.reset(); // the request's records are not kept past the work
            if (!done || m_abandon)
                continue;
            m_handoff.post([this, generation, result = std::move(result)] {
                if (generation == m_generation.load())
                    m_deliver(result);
            });
        }
    }

    Compute m_compute;
    Deliver m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_pending;
    bool m_quit = false;
    std::atomic<quint64> m_generation{0};
    std::atomic<bool> m_abandon{false};
    Handoff m_handoff;
    std::thread m_thread;
};
