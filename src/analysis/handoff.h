#pragma once

#include <QMetaObject>
#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Runs work from other threads on the receiver's thread. The hand-over goes through a
// std::mutex rather than only through Qt's event queue, whose synchronisation is inside
// Qt and invisible to ThreadSanitizer: what a worker captured is then seen as handed
// over, not as raced on. Keep it as a member of the receiver, destroyed after every
// thread that posts to it has been joined.
class Handoff
{
public:
    explicit Handoff(QObject *receiver) : m_receiver(receiver) {}
    Handoff(const Handoff &) = delete;
    Handoff &operator=(const Handoff &) = delete;

    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        QMetaObject::invokeMethod(m_receiver, [this] { drain(); }, Qt::QueuedConnection);
    }

private:
    void drain()
    {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(m_mutex);
            ready.swap(m_queue);
        }
        for (auto &work : ready)
            work();
    }

    QObject *m_receiver;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};
