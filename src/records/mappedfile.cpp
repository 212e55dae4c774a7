#include "records/mappedfile.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

QString MappedFile::systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

namespace {

// A file of size 0 that still has content (/proc, /sys) is read whole up to this much.
constexpr qint64 streamLimit = qint64(256) << 20;

// The live mappings, as the SIGBUS handler sees them. A signal handler can take no
// lock, so the table is a fixed array of atomics; a slot is claimed under a mutex by
// mapping code only.
struct GuardSlot
{
    std::atomic<quintptr> begin{0};
    std::atomic<quintptr> end{0};
    std::atomic<bool> hit{false};
};
constexpr int slotCount = 256;
GuardSlot guardSlots[slotCount];
std::mutex guardMutex;
struct sigaction previousBusAction;
std::atomic<bool> guardInstalled{false};

void onBusError(int sig, siginfo_t *info, void *context)
{
    const quintptr addr = quintptr(info->si_addr);
    for (GuardSlot &slot : guardSlots) {
        const quintptr begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || addr < begin || addr >= slot.end.load(std::memory_order_acquire))
            continue;
        // The file shrank under the mapping: every page from this one on lies past its
        // new end, so zeros go over all of them at once and the read is retried. One
        // mapping, not one a page: reads scattered over a large file would otherwise
        // split it into more mappings than the system allows.
        const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
        const quintptr from = addr & ~(page - 1);
        const quintptr to = (slot.end.load(std::memory_order_acquire) + page - 1) & ~(page - 1);
        if (mmap(reinterpret_cast<void *>(from), to - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            slot.hit.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not ours: whoever handled it before, or the default action.
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        if (previousBusAction.sa_sigaction) {
            previousBusAction.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(sig);
        return;
    }
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

int claimSlot(const char *data, qint64 size)
{
    std::lock_guard lock(guardMutex);
    if (!guardInstalled.load()) {
        struct sigaction sa {};
        sa.sa_sigaction = onBusError;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &previousBusAction);
        guardInstalled.store(true);
    }
    for (int i = 0; i < slotCount; ++i) {
        if (guardSlots[i].begin.load() != 0)
            continue;
        guardSlots[i].hit.store(false);
        guardSlots[i].end.store(quintptr(data) + quintptr(size));
        guardSlots[i].begin.store(quintptr(data), std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseSlot(int i)
{
    std::lock_guard lock(guardMutex);
    guardSlots[i].begin.store(0);
    guardSlots[i].end.store(0);
}

} // namespace

std::shared_ptr<const MappedFile> MappedFile::open(const QByteArray &path, QString *error, bool *notRegular)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return std::shared_ptr<const MappedFile>();
    };
    const QString name = QFile::decodeName(path);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(QStringLiteral("%1: %2").arg(name, systemText(errno)));
    std::shared_ptr<MappedFile> file(new MappedFile);
    file->m_fd = fd;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail(QStringLiteral("%1: %2").arg(name, systemText(errno)));
    if (S_ISDIR(st.st_mode))
        return fail(QStringLiteral("%1: %2").arg(name, systemText(EISDIR)));
    if (!S_ISREG(st.st_mode)) {
        if (notRegular)
            *notRegular = true;
        return fail(QStringLiteral("%1: not a regular file").arg(name));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    void *at = st.st_size > 0 ? mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (at == MAP_FAILED && st.st_size > 0 && errno != ENODEV)
        return fail(QStringLiteral("%1: %2").arg(name, systemText(errno)));
    if (at == MAP_FAILED) {
        // Empty, or a file whose size the system does not know or that cannot be
        // mapped (/proc, /sys): read it to its end.
        QByteArray bytes;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(QStringLiteral("%1: %2").arg(name, systemText(errno)));
            if (n == 0)
                break;
            if (bytes.size() + n > streamLimit)
                return fail(QStringLiteral("%1: %2").arg(name, systemText(EFBIG)));
            bytes.append(buf, n);
        }
        file->m_streamed = std::move(bytes);
        file->m_data = file->m_streamed.constData();
        file->m_size = file->m_streamed.size();
        return file;
    }

    file->m_data = static_cast<const char *>(at);
    file->m_size = file->m_fileBytes = file->m_mapLength = st.st_size;
    madvise(at, size_t(st.st_size), MADV_RANDOM);
    file->m_slot = claimSlot(file->m_data, file->m_size);
    if (file->m_slot < 0) {
        munmap(at, size_t(st.st_size));
        file->m_data = nullptr;
        return fail(QStringLiteral("%1: %2").arg(name, systemText(EMFILE)));
    }
    return file;
}

std::shared_ptr<const MappedFile> MappedFile::openExtended(const QByteArray &path, qint64 fileBytes, qint64 extraBytes,
                                                           const std::function<void(char *)> &fill, QString *error)
{
    const QString name = QFile::decodeName(path);
    auto fail = [&](int code) {
        if (error)
            *error = name.isEmpty() ? systemText(code) : QStringLiteral("%1: %2").arg(name, systemText(code));
        return std::shared_ptr<const MappedFile>();
    };
    std::shared_ptr<MappedFile> file(new MappedFile);
    if (path.isEmpty())
        fileBytes = 0;
    if (fileBytes > 0) {
        file->m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (file->m_fd < 0)
            return fail(errno);
    }
    const qint64 page = sysconf(_SC_PAGESIZE);
    const qint64 total = fileBytes + extraBytes;
    const qint64 length = std::max<qint64>(page, (total + page - 1) / page * page);
    // Reserved in full (no MAP_NORESERVE): a shortage is refused here, where the caller
    // can still keep its records, not later while they are copied in.
    void *at = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return fail(errno);
    char *base = static_cast<char *>(at);
    file->m_data = base;
    file->m_size = total;
    file->m_mapLength = length;
    // The file's whole pages are mapped over the start of the run; the part of its last
    // page that it fills is read into the memory, so that nothing of the file is ever
    // written and the extra bytes can follow it directly.
    const qint64 mapped = fileBytes / page * page;
    if (mapped > 0 && mmap(base, size_t(mapped), PROT_READ, MAP_SHARED | MAP_FIXED, file->m_fd, 0) == MAP_FAILED) {
        const int code = errno;
        munmap(at, size_t(length));
        file->m_data = nullptr;
        return fail(code);
    }
    file->m_fileBytes = mapped;
    if (mapped > 0) {
        // Guarded before anything is filled in: a failure here must leave the caller's
        // records where they are.
        madvise(base, size_t(mapped), MADV_RANDOM);
        file->m_slot = claimSlot(base, mapped);
        if (file->m_slot < 0) {
            munmap(at, size_t(length));
            file->m_data = nullptr;
            return fail(EMFILE);
        }
    }
    for (qint64 done = mapped; done < fileBytes;) {
        const ssize_t n = ::pread(file->m_fd, base + done, size_t(fileBytes - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // cut meanwhile: zeros, as a mapping would give
        done += n;
    }
    fill(base + fileBytes);
    if (length > mapped)
        mprotect(base + mapped, size_t(length - mapped), PROT_READ);
    return file;
}

std::shared_ptr<const MappedFile> MappedFile::mapStream(int fileFd, qint64 fileBytes, int memFd, qint64 length,
                                                        QString *error)
{
    std::shared_ptr<MappedFile> map(new MappedFile);
    auto fail = [&](int code) {
        if (error)
            *error = systemText(code);
        return std::shared_ptr<const MappedFile>();
    };
    const qint64 page = sysconf(_SC_PAGESIZE);
    length = std::max<qint64>(page, (length + page - 1) / page * page);
    // Address space only: the parts are mapped over it.
    void *at = mmap(nullptr, size_t(length), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED)
        return fail(errno);
    char *base = static_cast<char *>(at);
    map->m_data = base;
    map->m_size = map->m_fileBytes = map->m_mapLength = length;
    map->m_stream = true;
    const qint64 filePart = fileFd < 0 ? 0 : fileBytes < 0 ? length : std::min(length, fileBytes / page * page);
    if (filePart > 0 && mmap(base, size_t(filePart), PROT_READ, MAP_SHARED | MAP_FIXED, fileFd, 0) == MAP_FAILED)
        return fail(errno); // the destructor unmaps the run
    if (length > filePart && memFd >= 0
        && mmap(base + filePart, size_t(length - filePart), PROT_READ, MAP_SHARED | MAP_FIXED, memFd, 0) == MAP_FAILED)
        return fail(errno);
    map->m_streamFilePart = filePart;
    map->m_streamFileFd = filePart > 0 ? fcntl(fileFd, F_DUPFD_CLOEXEC, 0) : -1;
    map->m_streamMemFd = length > filePart && memFd >= 0 ? fcntl(memFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (filePart > 0) {
        madvise(base, size_t(filePart), MADV_RANDOM);
        // A file cut by another program reads as zeros here too.
        map->m_slot = claimSlot(base, filePart);
        if (map->m_slot < 0)
            return fail(EMFILE);
    }
    return map;
}

MappedFile::~MappedFile()
{
    if (m_slot >= 0)
        releaseSlot(m_slot);
    if (m_mapLength > 0 && m_data)
        munmap(const_cast<char *>(m_data), size_t(m_mapLength));
    if (m_fd >= 0)
        ::close(m_fd);
    for (int fd : {m_streamFileFd, m_streamMemFd})
        if (fd >= 0)
            ::close(fd);
}

void MappedFile::read(qint64 offset, qint64 length, char *out) const
{
    offset = std::clamp<qint64>(offset, 0, m_size);
    length = std::clamp<qint64>(length, 0, m_size - offset);
    if (!m_stream) {
        std::memcpy(out, m_data + offset, size_t(length));
        return;
    }
    auto readPart = [](int fd, qint64 at, qint64 count, char *to) {
        qint64 done = 0;
        while (fd >= 0 && done < count) {
            const ssize_t got = ::pread(fd, to + done, size_t(count - done), off_t(at + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        std::memset(to + done, 0, size_t(count - done));
    };
    const qint64 inFile = std::clamp<qint64>(m_streamFilePart - offset, 0, length);
    if (inFile > 0)
        readPart(m_streamFileFd, offset, inFile, out);
    if (length > inFile)
        readPart(m_streamMemFd, offset + inFile - m_streamFilePart, length - inFile, out + inFile);
}

void MappedFile::willNeed(qint64 offset, qint64 length) const
{
    if (m_slot < 0 && !m_stream)
        return;
    const qint64 page = sysconf(_SC_PAGESIZE);
    const qint64 begin = std::max<qint64>(0, offset) / page * page;
    const qint64 end = std::min(m_fileBytes, offset + length);
    if (end > begin)
        madvise(const_cast<char *>(m_data) + begin, size_t(end - begin), MADV_WILLNEED);
}

void MappedFile::populate(qint64 offset, qint64 length) const
{
    if (m_slot < 0 && !m_stream)
        return;
    const qint64 page = sysconf(_SC_PAGESIZE);
    const qint64 begin = std::max<qint64>(0, offset) / page * page;
    const qint64 end = std::min(m_fileBytes, offset + length);
    if (end <= begin)
        return;
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22 // Linux 5.14
#endif
    // Older kernels refuse it: they read ahead instead, and fault as before.
    if (madvise(const_cast<char *>(m_data) + begin, size_t(end - begin), MADV_POPULATE_READ) != 0)
        madvise(const_cast<char *>(m_data) + begin, size_t(end - begin), MADV_WILLNEED);
}

void MappedFile::release(qint64 offset, qint64 length) const
{
    // A stream's parts are both shared mappings: what is given back is read again.
    if (m_slot < 0 && !m_stream)
        return;
    const qint64 page = sysconf(_SC_PAGESIZE);
    const qint64 begin = (std::max<qint64>(0, offset) + page - 1) / page * page;
    const qint64 end = std::min(m_fileBytes, offset + length) / page * page;
    if (end > begin)
        madvise(const_cast<char *>(m_data) + begin, size_t(end - begin), MADV_DONTNEED);
}

qint64 MappedFile::currentSize() const
{
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

bool MappedFile::shrank() const
{
    if (m_slot < 0)
        return false;
    if (guardSlots[m_slot].hit.load(std::memory_order_acquire))
        return true;
    if (m_stream)
        return false; // longer than its file by design
    const qint64 now = currentSize();
    return now >= 0 && now < m_fileBytes;
}
