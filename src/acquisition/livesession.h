#pragma once

#include "records/capturefile.h"
#include "records/keptbeside.h"
#include "records/recordring.h"
#include "acquisition/serialreaderthread.h"

#include <QElapsedTimer>
#include <QObject>

#include <atomic>

#include <memory>
#include <mutex>

// One live reception without any widget: the receiving worker, the capture file that
// every framed record goes to straight from the worker's thread, the count of records
// received, the newest records for the live view, and the rate measurement. The
// window starts and stops it, polls it on each refresh tick and shows what it holds.
//
// Records reach the capture file without passing through the window's thread, so a
// busy window never delays or loses them; the window takes the records that arrived
// since its last tick in one go (takeArrived), which keeps its wake-ups at the tick
// rate however many reads the port makes.
class LiveSession : public QObject
{
    Q_OBJECT

public:
    // captureDir empty: no capture file, the records are kept in memory.
    LiveSession(const QString &port, int baudrate, const RecordLayout &layout, const QByteArray &captureDir,
                qsizetype newestCapacity, QObject *parent = nullptr);
    ~LiveSession() override;

    void start();
    // Ends the worker and waits for it, takes in every record it framed, and writes
    // and flushes the capture file. Blocks for about one read slice plus the time the
    // disk takes for what it has not taken yet (long only on a disk that hangs).
    void stop();
    bool isRunning() const { return m_running; }
    SerialReaderThread *worker() const { return m_worker.get(); }
    const RecordLayout &layout() const { return m_worker->dtype(); }

    // Window thread: counts the batches framed since the last call and adds them to the
    // newest records. Returns the number of records taken.
    qsizetype takeArrived();
    // A batch as the worker hands one over: to the capture file at once, and to the
    // count and the newest records at the next takeArrived. Any thread.
    void deliver(const RecordBatch &batch);
    // One batch into the count and the newest records.
    void take(const RecordBatch &batch);
    // The newest records, at most newestCapacity of them.
    const RecordRing &newest() const { return m_newest; }
    qsizetype batchCount() const { return m_batchCount; }

    // Records received so far (taken in by takeArrived or take).
    qint64 received() const { return m_received; }

    // The capture file; empty when there is none.
    QString capturePath() const { return m_capture.path(); }
    // When the reception began (UTC), kept beside the capture: it dates the records.
    QDateTime started() const { return m_started; }
    QByteArray capturePathBytes() const { return m_capture.pathBytes(); }
    // Why records are being kept in memory instead of the file; empty while all go to it.
    QString captureFailure() const { return m_capture.failure(); }
    bool captureFailed() const { return m_capture.hasFailed(); }
    qint64 recordsInFile() const { return m_capture.recordsInFile(); }
    // Every record written so far (see CaptureFile::history).
    RecordTable history() const { return m_capture.history(); }
    // After stop(): every record framed, in order (the capture file, mapped).
    RecordTable records(QString *error) { return m_capture.records(error); }

    // Before start(): ride out a lost link (see SerialReaderThread::setReconnect).
    void setReconnect(bool reconnect) { m_worker->setReconnect(reconnect); }
    // The times without records so far, where the link was lost (the last one open
    // while it is being retried). Any thread.
    QList<keptbeside::Gap> gaps() const;

signals:
    // The worker's failure report, on the window's thread.
    void failed(const QString &message);
    // Reconnecting (attempt 1 on the loss), and back; on the window's thread.
    void linkLost(int attempt);
    void linkRestored(double seconds);
    // Something the user should know that is no failure (bytes that did not frame, gaps
    // that could not be kept); from the receiving thread, queued to the window's.
    void note(const QString &text);

private:
    std::unique_ptr<SerialReaderThread> m_worker;
    CaptureFile m_capture;
    keptbeside::GapLog m_gapLog; // beside m_capture
    RecordRing m_newest;
    std::mutex m_arrivedMutex;
    QList<RecordBatch> m_arrived; // guarded by m_arrivedMutex
    QList<RecordBatch> m_taking;  // the window thread's, reused
    qsizetype m_batchCount = 0;
    qint64 m_received = 0;
    bool m_running = false;
    std::atomic<qint64> m_delivered{0}; // records handed to the file, on the worker's thread
    std::atomic<qint64> m_unframed{0};
    const QDateTime m_started = QDateTime::currentDateTimeUtc();
    std::atomic<bool> m_startKept{false}; // batches come from the worker, or in tests the window
};
