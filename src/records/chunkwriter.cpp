/*
 * A bounded queue between its callers and a writing thread: put() blocks while two chunks wait,
 * run() takes them in order and writes each outside the lock, and finish() closes the queue and
 * joins the thread.
 */
#include "records/chunkwriter.h"

#include "records/safesave.h"

#include <QIODevice>

namespace {
constexpr size_t maxQueued = 2;
}

ChunkWriter::ChunkWriter(QIODevice &device)
    : m_device(device), m_thread([this] { run(); })
{
}

ChunkWriter::~ChunkWriter()
{
    finish(nullptr);
}

bool ChunkWriter::put(QByteArray chunk)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_queue.size() < maxQueued || m_failed; });
    if (m_failed)
        return false;
    m_queue.push_back(std::move(chunk));
    m_changed.notify_all();
    return true;
}

bool ChunkWriter::finish(QString *error)
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }
    // The destructor calls finish() again after an explicit one, so the join happens once; after
    // it m_failed and m_error need no lock.
    if (m_thread.joinable())
        m_thread.join();
    if (m_failed && error)
        *error = m_error;
    return !m_failed;
}

void ChunkWriter::run()
{
    for (;;) {
        QByteArray chunk;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_closing; });
            // Tested instead of m_closing, so chunks still queued at closing are written before
            // the thread ends.
            if (m_queue.empty())
                return;
            chunk = std::move(m_queue.front());
            m_queue.pop_front();
            m_changed.notify_all();
        }
        QString error;
        if (!safesave::writeAll(m_device, chunk.constData(), chunk.size(), &error)) {
            std::lock_guard lock(m_mutex);
            m_failed = true;
            m_error = error;
            m_queue.clear();
            m_changed.notify_all();
            return;
        }
    }
}
