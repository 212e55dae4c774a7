#include "capturefile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The longest records wait before they are written.
constexpr std::chrono::milliseconds gatherTime{50};

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void syncDirectory(const QString &dir)
{
    // The new name must survive a power cut as well as the records.
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

CaptureFile::CaptureFile(const RecordLayout &layout, const QString &dir, const QDateTime &start)
    : m_layout(layout)
{
    if (!dir.isEmpty()) {
        QDir().mkpath(dir); // a failure shows in the open below, with the system's text
        const QString stem = QDir(dir).filePath(start.toString(QStringLiteral("yyyy-MM-dd_HHmmss")));
        int error = 0;
        for (int n = 1; n < 1000 && m_fd < 0; ++n) {
            const QString path = n == 1 ? stem + QStringLiteral(".dat") : QStringLiteral("%1_%2.dat").arg(stem).arg(n);
            m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
            if (m_fd >= 0)
                m_path = path;
            else if (error != EEXIST)
                break;
        }
        if (m_fd >= 0)
            syncDirectory(dir);
        else
            fail(QStringLiteral("%1: %2").arg(dir, systemText(error)));
    }
    m_thread = std::thread([this] { run(); });
}

CaptureFile::~CaptureFile()
{
    finish();
}

void CaptureFile::append(const RecordTable &batch)
{
    if (batch.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.append(batch);
    }
    m_wake.notify_one();
}

void CaptureFile::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    if (m_fd >= 0) {
        if (::fsync(m_fd) != 0 && !hasFailed())
            fail(QStringLiteral("%1: %2").arg(m_path, systemText(errno)));
        ::close(m_fd);
        m_fd = -1;
    }
}

QString CaptureFile::failure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

void CaptureFile::fail(const QString &why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failure.isEmpty())
        m_failure = why;
    m_failed.store(true, std::memory_order_release);
}

void CaptureFile::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.isEmpty() || m_stopping; });
        if (m_queue.isEmpty())
            return; // stopping, and everything is written
        // Records gather for a short while and go out in one round of writes: one
        // wake-up per gathering instead of one per read of the port.
        m_wake.wait_for(lock, gatherTime, [this] { return m_stopping; });
        QList<RecordTable> batches;
        batches.swap(m_queue);
        lock.unlock();
        for (const RecordTable &batch : batches)
            writeBatch(batch);
        lock.lock();
    }
}

void CaptureFile::writeBatch(const RecordTable &batch)
{
    if (m_fd < 0 || hasFailed()) {
        m_memory.append(batch);
        return;
    }
    static const qint64 page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    const qint64 recordSize = m_layout.size();
    const char *data = batch.bytes().constData();
    const qint64 size = batch.size() * recordSize;
    qint64 done = 0; // bytes of whole records of this batch in the file
    while (done < size) {
        // Up to the last record boundary before the next page boundary of the file;
        // a record that straddles the boundary goes alone.
        const qint64 pageEnd = (m_onDisk / page + 1) * page;
        qint64 chunk = (pageEnd - m_onDisk) / recordSize * recordSize;
        if (chunk == 0)
            chunk = recordSize;
        chunk = std::min(chunk, size - done);
        qint64 written = 0;
        while (written < chunk) {
            const ssize_t n = ::write(m_fd, data + done + written, size_t(chunk - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : ENOSPC;
                // Cut a partial record off, so that the file stays whole records and
                // the memory part begins right after it.
                if (written > 0 && ::ftruncate(m_fd, m_onDisk) != 0)
                    ::lseek(m_fd, m_onDisk, SEEK_SET);
                fail(QStringLiteral("%1: %2").arg(m_path, systemText(error)));
                m_memory.append(batch.mid(done / recordSize, (size - done) / recordSize));
                return;
            }
            written += n;
        }
        done += chunk;
        m_onDisk += chunk;
    }
}

RecordTable CaptureFile::records(QString *error) const
{
    RecordTable onDisk;
    if (!m_path.isEmpty() && m_onDisk > 0) {
        onDisk = RecordTable::open(QFile::encodeName(m_path), m_layout, error);
        // Only what this capture wrote: another program may have appended to the file.
        if (!onDisk.isEmpty())
            onDisk = onDisk.mid(0, std::min(onDisk.size(), m_onDisk / m_layout.size()));
        else if (m_memory.isEmpty())
            return RecordTable();
    }
    if (m_memory.isEmpty())
        return onDisk;
    QList<RecordTable> parts;
    if (!onDisk.isEmpty())
        parts.append(onDisk);
    parts.append(m_memory);
    return RecordTable::join(std::move(parts));
}
