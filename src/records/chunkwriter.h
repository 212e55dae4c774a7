#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class QIODevice;

// Writes chunks to a device on a thread of its own, so that producing the next chunk
// (formatting CSV) overlaps the system's copy of the previous one. At most two chunks
// wait, which bounds the memory. The device must not be used by anyone else until
// finish() has returned.
class ChunkWriter
{
public:
    explicit ChunkWriter(QIODevice &device);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter &) = delete;
    ChunkWriter &operator=(const ChunkWriter &) = delete;

    // Queues a chunk; false once a write has failed (the chunk is then dropped).
    bool put(QByteArray chunk);
    // Waits for every queued chunk; false with the device's error text on failure.
    bool finish(QString *error);

private:
    void run();

    QIODevice &m_device;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    bool m_closing = false;
    bool m_failed = false;
    QString m_error;
    std::thread m_thread;
};
