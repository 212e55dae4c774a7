#include "acquisition/livesession.h"

LiveSession::LiveSession(const QString &port, int baudrate, const RecordLayout &layout, const QByteArray &captureDir,
                         qsizetype newestCapacity, QObject *parent)
    : QObject(parent),
      m_worker(std::make_unique<SerialReaderThread>(port, baudrate, layout)),
      m_capture(layout, captureDir, QDateTime::currentDateTime()),
      m_newest(layout, newestCapacity)
{
    // On the worker's thread: the file gets each batch at once, the window at its tick.
    connect(m_worker.get(), &SerialReaderThread::data_received, this, &LiveSession::deliver, Qt::DirectConnection);
    connect(m_worker.get(), &SerialWorker::error_occurred, this, &LiveSession::failed);
    // Also on the worker's thread, after every batch before the loss was delivered.
    connect(m_worker.get(), &SerialReaderThread::link_lost, this, [this](int attempt) {
        if (attempt == 1) {
            std::lock_guard<std::mutex> lock(m_gapMutex);
            m_gaps.append({m_delivered.load(), QDateTime::currentDateTimeUtc(), 0, true});
            m_lostFor.start();
        }
        emit linkLost(attempt);
    }, Qt::DirectConnection);
    connect(m_worker.get(), &SerialReaderThread::link_restored, this, [this](double seconds) {
        {
            std::lock_guard<std::mutex> lock(m_gapMutex);
            if (!m_gaps.isEmpty())
                m_gaps.last().seconds = seconds, m_gaps.last().open = false;
        }
        emit linkRestored(seconds);
    }, Qt::DirectConnection);
}

QList<keptbeside::Gap> LiveSession::gaps() const
{
    std::lock_guard<std::mutex> lock(m_gapMutex);
    QList<keptbeside::Gap> out = m_gaps;
    if (!out.isEmpty() && out.last().open)
        out.last().seconds = double(m_lostFor.elapsed()) / 1000.0;
    return out;
}

LiveSession::~LiveSession()
{
    stop();
}

void LiveSession::deliver(const RecordBatch &batch)
{
    m_capture.append(batch);
    m_delivered += batch.size();
    std::lock_guard<std::mutex> lock(m_arrivedMutex);
    m_arrived.append(batch);
}

void LiveSession::start()
{
    m_running = true;
    m_worker->start();
}

void LiveSession::stop()
{
    m_worker->stop();
    m_worker->wait();
    takeArrived();
    m_capture.finish();
    m_running = false;
}

qsizetype LiveSession::takeArrived()
{
    {
        std::lock_guard<std::mutex> lock(m_arrivedMutex);
        m_taking.swap(m_arrived);
    }
    qsizetype records = 0;
    for (const RecordBatch &batch : std::as_const(m_taking)) {
        take(batch);
        records += batch.size();
    }
    m_taking.clear(); // keeps its capacity: no allocation on the next ticks
    return records;
}

void LiveSession::take(const RecordBatch &batch)
{
    m_newest.append(batch);
    m_received += batch.size();
    ++m_batchCount;
}
