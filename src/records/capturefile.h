#pragma once

#include "records/recordtable.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

class RecordWriter;

// Appends received records to a new data file on a thread of its own, so that a slow
// disk never holds up the port or the window. Records reach the file (write(2)) at
// most 50 ms after arriving, so a crash or a kill loses none that came before; they are
// written as RecordWriter writes every recording (whole records, synced about once a
// second).
//
// When the file cannot be created or a write fails (disk full, no permission, a size
// limit), or another program removes or cuts the file, the records from there on are
// kept in memory, whole records on disk stay, and the cause is kept for one warning.
// The file stays open until the capture is destroyed, and its records are read
// through that descriptor: a file removed meanwhile still gives them back. Records kept
// in memory go to a memory file that continues the capture file's bytes, so that
// history() shows every record written so far as one run, without a copy, while the
// capture grows.
class CaptureFile
{
public:
    // Creates yyyy-MM-dd_HHmmss.dat (with _2, _3, ... when taken) in dir, making dir
    // when missing. An empty dir means no file: every record is kept in memory.
    CaptureFile(const RecordLayout &layout, const QString &dir, const QDateTime &start);
    // dir as the system spells it (not necessarily UTF-8).
    CaptureFile(const RecordLayout &layout, const QByteArray &dir, const QDateTime &start);
    ~CaptureFile();
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;

    // Any thread. The batch is shared, not copied.
    void append(const RecordTable &batch);
    // Writes what is pending and flushes it to the disk (fsync). A file that received
    // no record is removed again.
    void finish();

    // The file, or empty when none could be created (or none was asked for, or none
    // was kept because no record came).
    QString path() const { return m_path; }
    QByteArray pathBytes() const { return m_pathBytes; }
    // Why records are kept in memory (the path and the system's text); empty while
    // the file takes them all. Any thread.
    QString failure() const;
    bool hasFailed() const { return m_failed.load(std::memory_order_acquire); }
    // Records the file holds of this capture (the first ones): those written so far,
    // or after a failure those before it. None once the file has been removed by
    // another program (its records then live only as long as this capture).
    qint64 recordsInFile() const;

    // Any thread: every record written so far (to the file, or to memory after a
    // failure), in order, read in place. Lags the appended records by up to one round
    // of writes. Mapped anew only when the mapping has become too short (in doubling
    // steps) or the memory part has begun; an earlier table stays valid.
    RecordTable history() const;

    // After finish(): every appended record in order, read from the file (mapped),
    // followed by those kept in memory, which move into the result: take them once (a
    // later call gives the file's records only). *error is set when records the file had
    // were lost to another program cutting it.
    RecordTable records(QString *error);

private:
    void run();
    void write(const QList<RecordTable> &batches);
    bool fileIsAsWritten();
    void fail(const QString &why);
    void toMemory(const char *bytes, qint64 size);
    bool startMemory();

    const RecordLayout m_layout;
    QString m_path;        // for display
    QByteArray m_pathBytes; // as the system spells it
    int m_fd = -1;
    qint64 m_onDisk = 0; // bytes of whole records in the file
    QByteArray m_gathered; // the writer's: the records of one round, back to back
    std::unique_ptr<RecordWriter> m_writer; // the file's, while there is one

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<RecordTable> m_queue; // guarded by m_mutex
    bool m_stopping = false;     // guarded by m_mutex
    QString m_failure;           // guarded by m_mutex
    std::atomic<bool> m_failed{false};
    QList<RecordTable> m_memory; // the writer's until finish(): what the memory file could not take
    int m_memFd = -1;            // the memory file, once records go to memory
    qint64 m_memBytes = 0;       // the writer's: bytes in the memory file
    bool m_memFailed = false;    // the writer's: the memory file took no more
    // Published by the writer for history(): bytes of whole records readable, and where
    // the file part ends (-1: all of them are the file's).
    std::atomic<qint64> m_published{0};
    std::atomic<qint64> m_fileLimit{-1};
    mutable std::mutex m_mapMutex;
    mutable std::shared_ptr<const MappedFile> m_map; // guarded by m_mapMutex
    mutable qint64 m_mapLimit = -1;                  // guarded by m_mapMutex
    std::thread m_thread;
    bool m_finished = false;
};
