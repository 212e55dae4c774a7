#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Runs work from other threads on the receiver's thread. The work goes through a
// std::mutex, and the event that wakes the receiver's thread is made inside Qt (a call
// by name, nothing of ours in it): Qt's event queue synchronises inside Qt, invisibly
// to ThreadSanitizer, so anything of ours carried by the event itself (a functor's
// captures) would be seen as raced on. Keep it as a member of the receiver, destroyed
// after every thread that posts to it has been joined.
class Handoff : public QObject
{
    Q_OBJECT

public:
    explicit Handoff(QObject *receiver) { moveToThread(receiver->thread()); }

    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
    }

private:
    Q_INVOKABLE void drain()
    {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(m_mutex);
            ready.swap(m_queue);
        }
        for (auto &work : ready)
            work();
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};
