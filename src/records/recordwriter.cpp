#include "records/recordwriter.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Flushed to the disk at least this often while records come.
constexpr std::chrono::seconds syncInterval{1};
} // namespace

RecordWriter::RecordWriter(int fd, int recordSize, qint64 written)
    : m_fd(fd), m_recordSize(recordSize), m_written(written)
{
}

bool RecordWriter::append(const char *data, qint64 size, int *error, qint64 *accepted)
{
    const qint64 page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    qint64 done = 0; // bytes of whole records of this call in the file
    while (done < size) {
        // Up to the last record boundary before the next page boundary of the file;
        // a record that straddles the boundary goes alone.
        const qint64 pageEnd = (m_written / page + 1) * page;
        qint64 chunk = (pageEnd - m_written) / m_recordSize * m_recordSize;
        if (chunk == 0)
            chunk = m_recordSize;
        chunk = std::min(chunk, size - done);
        qint64 part = 0;
        while (part < chunk) {
            const ssize_t n = ::write(m_fd, data + done + part, size_t(chunk - part));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = n < 0 ? errno : ENOSPC;
                // Cut a partial record off, so that the file stays whole records.
                if (part > 0) {
                    // Should this fail too, the caller's next look at the size says so.
                    [[maybe_unused]] const int cut = ::ftruncate(m_fd, m_written);
                }
                if (accepted)
                    *accepted = done;
                return false;
            }
            part += n;
        }
        done += chunk;
        m_written += chunk;
    }
    if (accepted)
        *accepted = done;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastSync >= syncInterval) {
        ::fdatasync(m_fd);
        m_lastSync = now;
    }
    return true;
}

bool RecordWriter::finish(int *error)
{
    struct stat st {};
    // Pipes and terminals have nothing to flush.
    if (::fstat(m_fd, &st) == 0 && !S_ISREG(st.st_mode))
        return true;
    if (::fsync(m_fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}
