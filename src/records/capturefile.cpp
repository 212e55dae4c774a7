#include "records/capturefile.h"

#include "records/mappedfile.h"
#include "records/recordwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest records wait before they are written.
constexpr std::chrono::milliseconds gatherTime{50};

QString systemText(int error)
{
    return MappedFile::systemText(error);
}

void syncDirectory(const QByteArray &dir)
{
    // The new name must survive a power cut as well as the records.
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

CaptureFile::CaptureFile(const RecordLayout &layout, const QString &dir, const QDateTime &start)
    : CaptureFile(layout, QFile::encodeName(dir), start)
{
}

CaptureFile::CaptureFile(const RecordLayout &layout, const QByteArray &dir, const QDateTime &start)
    : m_layout(layout)
{
    if (!dir.isEmpty()) {
        // The folder's bytes as given (not necessarily UTF-8), each missing level made;
        // a failure shows in the open below, with the system's text.
        for (qsizetype slash = dir.indexOf('/', 1); ; slash = dir.indexOf('/', slash + 1)) {
            ::mkdir(dir.left(slash < 0 ? dir.size() : slash).constData(), 0777);
            if (slash < 0)
                break;
        }
        const QByteArray stem = (dir.endsWith('/') ? dir : dir + '/') + start.toString(QStringLiteral("yyyy-MM-dd_HHmmss")).toLatin1();
        int error = 0;
        for (int n = 1; n < 1000 && m_fd < 0; ++n) {
            const QByteArray path = n == 1 ? stem + ".dat" : stem + '_' + QByteArray::number(n) + ".dat";
            // Appending: a program that cuts the file meanwhile leaves no hole of zeros.
            // Readable too: the history maps it while it grows.
            m_fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
            if (m_fd >= 0) {
                m_pathBytes = path;
                m_path = QFile::decodeName(path);
            } else if (error != EEXIST) {
                break;
            }
        }
        if (m_fd >= 0) {
            syncDirectory(dir);
            m_writer = std::make_unique<RecordWriter>(m_fd, m_layout.size());
        } else
            fail(QStringLiteral("%1: %2").arg(QFile::decodeName(dir), systemText(error)));
    }
    m_thread = std::thread([this] { run(); });
}

CaptureFile::~CaptureFile()
{
    finish();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_memFd >= 0)
        ::close(m_memFd);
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
    if (m_fd < 0)
        return;
    if (m_onDisk == 0 && !hasFailed()) {
        // Nothing came (a port that failed, a stop before any record): no empty file.
        ::unlink(m_pathBytes.constData());
        ::close(m_fd);
        m_fd = -1;
        m_path.clear();
        m_pathBytes.clear();
        return;
    }
    if (int error = 0; !m_writer->finish(&error) && !hasFailed())
        fail(QStringLiteral("%1: %2").arg(m_path, systemText(error)));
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
        write(batches);
        lock.lock();
    }
}

bool CaptureFile::fileIsAsWritten()
{
    struct stat st{};
    if (::fstat(m_fd, &st) != 0) {
        fail(QStringLiteral("%1: %2").arg(m_path, systemText(errno)));
        return false;
    }
    if (st.st_nlink == 0) {
        fail(QCoreApplication::translate("records", "%1: 采集文件被其他程序删除或移走").arg(m_path));
        return false;
    }
    if (st.st_size != m_onDisk) {
        fail(QCoreApplication::translate("records", "%1: 采集文件被其他程序改动（%2 字节，应为 %3 字节）").arg(m_path).arg(st.st_size).arg(m_onDisk));
        return false;
    }
    return true;
}

void CaptureFile::write(const QList<RecordTable> &batches)
{
    m_gathered.clear();
    for (const RecordTable &batch : batches)
        m_gathered.append(batch.bytes().constData(), batch.size() * m_layout.size());
    if (m_fd < 0 || hasFailed() || !fileIsAsWritten()) {
        toMemory(m_gathered.constData(), m_gathered.size());
        return;
    }
    int error = 0;
    qint64 accepted = 0;
    const bool written = m_writer->append(m_gathered.constData(), m_gathered.size(), &error, &accepted);
    m_onDisk = m_writer->written();
    if (!written) {
        // The memory part begins right after the last whole record in the file.
        fail(QStringLiteral("%1: %2").arg(m_path, systemText(error)));
        toMemory(m_gathered.constData() + accepted, m_gathered.size() - accepted);
        return;
    }
    m_published.store(m_onDisk, std::memory_order_release);
    // Cut or removed while this round was written: what follows goes to memory.
    fileIsAsWritten();
}

bool CaptureFile::startMemory()
{
    m_memFd = ::memfd_create("capture", MFD_CLOEXEC);
    if (m_memFd < 0)
        return false;
    // The memory file begins where the file's last page does, with the file's bytes of
    // that page, so that the two map side by side as one run.
    const qint64 page = sysconf(_SC_PAGESIZE);
    const qint64 fileBytes = m_fd >= 0 ? m_onDisk : 0;
    const qint64 tailStart = fileBytes / page * page;
    QByteArray tail(fileBytes - tailStart, '\0'); // what a cut file no longer has stays zeros
    for (qint64 done = 0; done < tail.size();) {
        const ssize_t n = ::pread(m_fd, tail.data() + done, size_t(tail.size() - done), tailStart + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    for (qint64 done = 0; done < tail.size();) {
        const ssize_t n = ::pwrite(m_memFd, tail.constData() + done, size_t(tail.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    m_memBytes = tail.size();
    m_fileLimit.store(fileBytes, std::memory_order_release);
    return true;
}

void CaptureFile::toMemory(const char *bytes, qint64 size)
{
    if (size <= 0)
        return;
    if (!m_memFailed && m_memFd < 0 && !startMemory())
        m_memFailed = true;
    qint64 done = 0;
    while (!m_memFailed && done < size) {
        const ssize_t n = ::pwrite(m_memFd, bytes + done, size_t(size - done), m_memBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Out of memory for the memory file: the rest waits in the heap, where
            // finish() still finds it; the history stops here.
            m_memFailed = true;
            break;
        }
        done += n;
        m_memBytes += n;
    }
    const qint64 page = sysconf(_SC_PAGESIZE);
    const qint64 start = m_fileLimit.load(std::memory_order_relaxed) / page * page;
    if (done < size) {
        // The memory file ends on a whole record, so the heap part holds whole ones.
        const qint64 excess = std::min(done, (start + m_memBytes) % m_layout.size());
        done -= excess;
        m_memBytes -= excess;
        m_memory.append(RecordTable(m_layout, QByteArray(bytes + done, size - done)));
    }
    const qint64 whole = (start + m_memBytes) / m_layout.size() * m_layout.size();
    m_published.store(whole, std::memory_order_release);
}

RecordTable CaptureFile::history() const
{
    // The limit is set before the bytes past it are published.
    const qint64 bytes = m_published.load(std::memory_order_acquire);
    const qint64 limit = m_fileLimit.load(std::memory_order_acquire);
    if (bytes == 0)
        return RecordTable(m_layout, QByteArray());
    std::lock_guard<std::mutex> lock(m_mapMutex);
    if (!m_map || m_map->size() < bytes || m_mapLimit != limit) {
        qint64 length = m_map ? m_map->size() : qint64(64) << 20;
        while (length < bytes)
            length *= 2;
        QString error;
        // The memory file is the writer's until the limit that publishes it is seen.
        auto map = MappedFile::mapStream(m_fd, limit, limit >= 0 ? m_memFd : -1, length, &error);
        if (!map) {
            // No address space for more: the last mapping shows what it can.
            if (!m_map)
                return RecordTable(m_layout, QByteArray());
            qint64 valid = std::min(bytes, m_map->size());
            if (m_mapLimit != limit)
                valid = std::min(valid, limit);
            return RecordTable(m_layout, m_map, valid / m_layout.size());
        }
        m_map = std::move(map);
        m_mapLimit = limit;
    }
    return RecordTable(m_layout, m_map, bytes / m_layout.size());
}

qint64 CaptureFile::recordsInFile() const
{
    if (m_fd < 0)
        return 0;
    const qint64 limit = m_fileLimit.load(std::memory_order_acquire);
    qint64 bytes = limit >= 0 ? limit : m_published.load(std::memory_order_acquire);
    struct stat st{};
    if (::fstat(m_fd, &st) != 0 || st.st_nlink == 0)
        return 0;
    bytes = std::min<qint64>(bytes, st.st_size);
    return bytes / m_layout.size();
}

RecordTable CaptureFile::records(QString *error)
{
    qint64 fileBytes = 0;
    const QByteArray fdPath = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_fd);
    if (m_fd >= 0 && m_onDisk > 0) {
        // Through the open descriptor: the records are there even if the name is gone.
        // Only what this capture wrote: another program may have appended to the file.
        struct stat st{};
        const qint64 now = ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : 0;
        fileBytes = std::min(now, m_onDisk) / m_layout.size() * m_layout.size();
        if (fileBytes < m_onDisk)
            *error = QCoreApplication::translate("records", "%1: 采集文件被其他程序截断，%2 条记录丢失").arg(m_path).arg((m_onDisk - fileBytes) / m_layout.size());
    }
    const qint64 limit = m_fileLimit.load();
    const qint64 page = sysconf(_SC_PAGESIZE);
    // Records in the memory file, after the part of the file's last page it repeats.
    const qint64 memRecordBytes = m_memFd >= 0 ? m_memBytes - (limit - limit / page * page) : 0;
    if (m_memory.isEmpty() && memRecordBytes > 0 && fileBytes == std::max<qint64>(0, limit)) {
        // The file and the memory file, mapped side by side as they are: no copy.
        const RecordTable all = history();
        if (all.size() * m_layout.size() == fileBytes + memRecordBytes)
            return all;
    }
    if (m_memory.isEmpty() && memRecordBytes <= 0) {
        if (fileBytes == 0)
            return {};
        QString openError;
        const RecordTable onDisk = RecordTable::open(fdPath, m_layout, &openError).mid(0, fileBytes / m_layout.size());
        if (!openError.isEmpty())
            *error = QStringLiteral("%1: %2").arg(m_path, openError.section(QStringLiteral(": "), -1));
        return onDisk;
    }
    // The records kept in memory go beside the file's, which stay mapped: a stop needs
    // memory only for what never reached the disk, however long the file.
    qint64 memoryBytes = std::max<qint64>(0, memRecordBytes);
    for (const RecordTable &t : std::as_const(m_memory))
        memoryBytes += t.bytes().size();
    QString mapError;
    auto file = MappedFile::openExtended(fileBytes > 0 ? fdPath : QByteArray(), fileBytes, memoryBytes, [&](char *out) {
        for (qint64 done = 0, from = m_memBytes - std::max<qint64>(0, memRecordBytes); done < memRecordBytes;) {
            const ssize_t n = ::pread(m_memFd, out + done, size_t(memRecordBytes - done), from + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        out += std::max<qint64>(0, memRecordBytes);
        for (RecordTable &t : m_memory) {
            std::memcpy(out, t.bytes().constData(), size_t(t.bytes().size()));
            out += t.bytes().size();
            t = RecordTable(); // handed back as it goes, so the two copies never coexist whole
        }
        m_memory.clear();
    }, &mapError);
    if (!file) {
        // Not even room for what is in memory: keep what the file has, and say what is
        // still held in memory could not be shown.
        *error = QCoreApplication::translate("records", "%1: %2 条记录未能取出（%3）")
                     .arg(m_path.isEmpty() ? QCoreApplication::translate("records", "采集") : m_path)
                     .arg(memoryBytes / m_layout.size())
                     .arg(mapError);
        // The memory part stays here: a later call may find the room.
        return fileBytes > 0 ? RecordTable::open(fdPath, m_layout, &mapError).mid(0, fileBytes / m_layout.size()) : RecordTable();
    }
    return RecordTable(m_layout, std::move(file));
}
