#include "acquisition/livesession.h"

LiveSession::LiveSession(const QString &port, int baudrate, const RecordLayout &layout, const QByteArray &captureDir,
                         qsizetype newestCapacity, QObject *parent)
    : QObject(parent),
      m_worker(std::make_unique<SerialReaderThread>(port, baudrate, layout)),
      m_capture(layout, captureDir, QDateTime::currentDateTime()), m_gapLog(m_capture.path()),
      m_newest(layout, newestCapacity)
{
    // On the worker's thread: the file gets each batch at once, the window at its tick.
    connect(m_worker.get(), &SerialReaderThread::data_received, this, &LiveSession::deliver, Qt::DirectConnection);
    connect(m_worker.get(), &SerialWorker::error_occurred, this, &LiveSession::failed);
    // Also on the worker's thread, after every batch before the loss was delivered. Each
    // gap goes beside the capture as it happens, so a capture killed meanwhile keeps it.
    connect(m_worker.get(), &SerialReaderThread::link_lost, this, [this](int attempt) {
        if (QString error; attempt == 1 && !m_gapLog.lost(m_delivered.load(), &error))
            emit note(tr("间断记录未能保存：%1").arg(error));
        emit linkLost(attempt);
    }, Qt::DirectConnection);
    connect(m_worker.get(), &SerialReaderThread::link_restored, this, [this](double seconds) {
        if (QString error; !m_gapLog.restored(seconds, &error))
            emit note(tr("间断记录未能保存：%1").arg(error));
        emit linkRestored(seconds);
    }, Qt::DirectConnection);
    connect(m_worker.get(), &SerialReaderThread::unframed, this, [this](qint64 bytes, bool) {
        m_unframed += bytes;
        emit note(tr("⚠ 收到 %1 字节无法按 %2 格式分帧的数据（另一设备或格式？），未作为记录保存")
                      .arg(m_unframed.load())
                      .arg(m_worker->dtype().name()));
    }, Qt::DirectConnection);
}

QList<keptbeside::Gap> LiveSession::gaps() const
{
    return m_gapLog.gaps();
}

LiveSession::~LiveSession()
{
    stop();
}

void LiveSession::deliver(const RecordBatch &batch)
{
    m_capture.append(batch);
    // When the capture began goes beside it with its first records: it dates them.
    if (!m_capture.path().isEmpty() && !m_startKept.exchange(true)) {
        if (QString error; !keptbeside::keepStart(m_capture.path(), m_started, &error))
            emit note(tr("间断记录未能保存：%1").arg(error));
    }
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
    if (QString error; !m_gapLog.finish(&error))
        emit note(tr("间断记录未能保存：%1").arg(error));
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
