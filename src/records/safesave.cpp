#include "records/safesave.h"

#include "records/mappedfile.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safesave {

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The device's error, or the system's when the device has none to tell.
QString deviceError(QIODevice &device, int savedErrno)
{
    const QString text = device.errorString();
    if (savedErrno != 0 && (text.isEmpty() || text == QLatin1String("Unknown error")))
        return systemText(savedErrno);
    return text;
}

// The file creation mask, read without setting it: umask() would change it for every
// thread of the process for a moment (an export runs beside the window's own saves).
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
        }
    }
    return 022;
}

// Marks fd's file as one being written: an open file description lock (not flock,
// which the HDF5 library takes on the files it writes), held until fd is closed, and
// by no one once the process that held it is gone however it ended.
void holdAsWriting(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

// Named partial files of ours in folder that a run killed before us left behind: those
// that no process holds as being written (another window's export still going on keeps
// its file).
void removeStale(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir)
        return;
    const size_t prefix = std::strlen(TEMP_PREFIX);
    while (const dirent *e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, TEMP_PREFIX, prefix) != 0 || std::strlen(e->d_name) != prefix + 6)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            continue;
        const bool folder = S_ISDIR(st.st_mode); // of a save by name (saveByName)
        const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
        if (fd < 0)
            continue;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK) {
            if (folder) {
                ::unlinkat(fd, "part", 0);
                ::unlinkat(::dirfd(dir), e->d_name, AT_REMOVEDIR);
            } else {
                ::unlinkat(::dirfd(dir), e->d_name, 0);
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// A symbolic link's final target, also one that does not exist yet; ELOOP for a loop.
QByteArray resolveLinks(const QByteArray &path, int *error)
{
    QByteArray target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(target.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return target;
        QByteArray to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.constData(), to.data(), size_t(to.size()));
        if (n <= 0)
            return target;
        to.truncate(n);
        const qsizetype slash = target.lastIndexOf('/');
        target = (to.startsWith('/') || slash < 0) ? to : target.left(slash + 1) + to;
    }
    *error = ELOOP;
    return {};
}

} // namespace

bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error)
{
    // A pipe whose reader went away is a failed write (EPIPE), not the end of the
    // process, whatever the program does with SIGPIPE: the signal is held back in this
    // thread while writing and a pending one is taken away before it is let through.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    auto restore = qScopeGuard([&] {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    });
    const qint64 total = size;
    while (size > 0) {
        errno = 0;
        const qint64 n = device.write(data, size);
        if (n <= 0) {
            const int saved = errno;
            if (error)
                *error = deviceError(device, saved ? saved : ENOSPC);
            return false;
        }
        data += n;
        size -= n;
    }
    // Large parts of a file start on their way to the disk now, while the next is made:
    // the sync that completes the file then waits for little. (Unbuffered files only:
    // their bytes are with the system already; elsewhere the call fails, harmlessly.)
    constexpr qint64 WRITEBACK_FROM = qint64(256) << 10;
    if (auto *file = qobject_cast<QFileDevice *>(&device);
        total >= WRITEBACK_FROM && file && file->handle() >= 0 && file->openMode().testFlag(QIODevice::Unbuffered)) {
        const qint64 end = file->pos();
        sync_file_range(file->handle(), std::max<qint64>(0, end - total), total, SYNC_FILE_RANGE_WRITE);
    }
    return true;
}

namespace {

// Links the unnamed file fd into folder (empty, or ending in '/') under a hidden name of
// ours, set in *name; 0 or the errno.
int giveName(int fd, const QByteArray &folder, QByteArray *name)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = folder + TEMP_PREFIX + "XXXXXX";
        const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (qsizetype i = candidate.size() - 6; i < candidate.size(); ++i)
            candidate[i] = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, candidate.constData(), AT_SYMLINK_FOLLOW) == 0) {
            *name = candidate;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// followLinks: a link at path has its target replaced, and a FIFO or device there is
// written to; otherwise whatever is at the name itself (but a folder) is replaced.
bool save(const QByteArray &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error, bool followLinks)
{
    auto failWith = [&](int e) {
        if (error)
            *error = e == ENXIO ? QCoreApplication::translate("records", "没有程序在读取（%1）").arg(systemText(e)) : systemText(e);
        return false;
    };
    struct stat st {};
    const bool exists = (followLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) == 0;
    if (!exists && errno != ENOENT)
        return failWith(errno); // a loop of links among them: never replaced by a file
    if (exists && !followLinks && S_ISDIR(st.st_mode))
        return failWith(EISDIR);
    if (exists && followLinks && !S_ISREG(st.st_mode)) {
        // Without waiting: a FIFO that nobody reads fails at once with ENXIO.
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return failWith(errno);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        QFile direct;
        direct.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        return body(direct, error);
    }
    int loop = 0;
    const QByteArray target = followLinks ? resolveLinks(path, &loop) : path;
    if (loop)
        return failWith(loop);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    // The new file keeps the mode of the one it replaces, or gets the usual one.
    mode_t mode = 0666;
    if (exists && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        mode &= ~processUmask();
    }
    // Unnamed until complete, where the file system allows; else a short hidden name of
    // its own, so that a target whose name is as long as names may be still works.
    removeStale(folder);
    QByteArray temp;
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        temp = (slash < 0 ? QByteArray() : target.left(slash + 1)) + TEMP_PREFIX + "XXXXXX";
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return failWith(errno);
    }
    holdAsWriting(fd);
    ::fchmod(fd, mode);
    QFile file;
    file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    bool ok = false;
    try {
        ok = body(file, error);
    } catch (...) {
        file.close();
        ::close(fd);
        if (!temp.isEmpty())
            ::unlink(temp.constData());
        throw;
    }
    file.close();
    if (ok && ::fdatasync(fd) != 0)
        ok = failWith(errno);
    if (ok && temp.isEmpty()) {
        // A name for the unnamed file, then the rename: the same steps as the fallback,
        // with a window of a few system calls in which a crash leaves a named file.
        if (const int e = giveName(fd, slash < 0 ? QByteArray() : target.left(slash + 1), &temp))
            ok = failWith(e);
    }
    // Renamed while still open, so still held as being written: another save into the
    // folder takes away named part files that no one holds.
    if (ok && ::rename(temp.constData(), target.constData()) != 0)
        ok = failWith(errno);
    if (!ok && !temp.isEmpty())
        ::unlink(temp.constData());
    if (::close(fd) != 0 && ok)
        ok = failWith(errno);
    return ok;
}

} // namespace

bool saveWith(const QByteArray &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error)
{
    return save(path, body, error, true);
}

bool saveBeside(const QString &path, const QByteArray &bytes, QString *error)
{
    return save(QFile::encodeName(path), [&](QIODevice &out, QString *e) { return writeAll(out, bytes.constData(), bytes.size(), e); },
                error, false);
}

bool readSmall(const QString &path, qint64 cap, QByteArray &out, QString *error, bool *missing)
{
    out.clear();
    if (missing)
        *missing = false;
    const QByteArray name = QFile::encodeName(path);
    // Without waiting: a FIFO nobody writes, or a device, would block the reader for ever.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (missing)
            *missing = errno == ENOENT;
        *error = systemText(errno);
        return false;
    }
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = systemText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? systemText(EISDIR) : QCoreApplication::translate("records", "不是普通文件");
        return false;
    }
    if (st.st_size > cap) {
        *error = QCoreApplication::translate("records", "文件过大（%1 字节，上限 %2）").arg(st.st_size).arg(cap);
        return false;
    }
    out.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, size_t(out.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = systemText(errno);
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    out.truncate(done);
    return true;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat x {}, y {};
    return !a.isEmpty() && !b.isEmpty() && ::stat(QFile::encodeName(a).constData(), &x) == 0
        && ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

PendingFile::~PendingFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_published && !m_temp.isEmpty())
        ::unlink(m_temp.constData());
}

bool PendingFile::close(QString *error)
{
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0) {
        *error = systemText(errno);
        return false;
    }
    return true;
}

bool PendingFile::open(const QByteArray &path, QString *error)
{
    struct stat st {};
    const bool exists = ::stat(path.constData(), &st) == 0;
    if (!exists && errno != ENOENT) {
        *error = systemText(errno);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A FIFO or a device cannot be replaced: it is written to, from the first record.
        m_fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0) {
            *error = errno == ENXIO ? QCoreApplication::translate("records", "没有程序在读取（%1）").arg(systemText(errno)) : systemText(errno);
            return false;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        m_published = true;
        return true;
    }
    int loop = 0;
    m_target = resolveLinks(path, &loop);
    if (loop) {
        *error = systemText(loop);
        return false;
    }
    const qsizetype slash = m_target.lastIndexOf('/');
    m_folder = slash < 0 ? QByteArray() : m_target.left(slash + 1);
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : m_target.left(slash);
    m_mode = exists ? st.st_mode & 07777 : 0666 & ~processUmask();
    removeStale(folder);
    m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, m_mode);
    if (m_fd < 0) {
        m_temp = m_folder + TEMP_PREFIX + "XXXXXX";
        m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
        if (m_fd < 0) {
            m_temp.clear();
            *error = systemText(errno);
            return false;
        }
    }
    holdAsWriting(m_fd);
    ::fchmod(m_fd, m_mode);
    return true;
}

bool PendingFile::publish(QString *error)
{
    if (m_published)
        return true;
    int e = ::fdatasync(m_fd) != 0 ? errno : 0;
    if (!e && m_temp.isEmpty())
        e = giveName(m_fd, m_folder, &m_temp);
    if (!e && ::rename(m_temp.constData(), m_target.constData()) != 0)
        e = errno;
    if (e) {
        *error = systemText(e);
        return false;
    }
    m_published = true;
    // The rename itself is on the disk too: the folder is synced.
    const QByteArray folder = m_folder.isEmpty() ? QByteArray(".") : m_folder;
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool saveWith(const QString &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error)
{
    return saveWith(QFile::encodeName(path), body, error);
}

bool saveByName(const QByteArray &path, const std::function<bool(const QByteArray &temp, QString *error)> &body, QString *error)
{
    // A link stays a link: its target is replaced.
    QByteArray target = path;
    if (char *real = ::realpath(path.constData(), nullptr)) {
        target = real;
        std::free(real);
    }
    // Only a regular file can be replaced by a rename; an existing one keeps its mode.
    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    removeStale(dir);
    // A folder of its own, held as being written: the library may replace the file in
    // it (a new inode) as it likes, and the folder still says the save is going on.
    // Made under a longer name that no other save takes away, held, then given the
    // name of a part: no moment when it has that name and is not held.
    QByteArray making = dir + "/.csvmake-XXXXXX";
    if (!::mkdtemp(making.data())) {
        *error = MappedFile::systemText(errno);
        return false;
    }
    const QByteArray folder = dir + '/' + TEMP_PREFIX + making.right(6);
    const int held = ::open(making.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held >= 0) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        ::fcntl(held, F_OFD_SETLK, &lock);
    }
    if (held < 0 || ::renameat2(AT_FDCWD, making.constData(), AT_FDCWD, folder.constData(), RENAME_NOREPLACE) != 0) {
        *error = MappedFile::systemText(errno);
        ::rmdir(making.constData());
        if (held >= 0)
            ::close(held);
        return false;
    }
    const QByteArray temp = folder + "/part";
    auto cleanUp = qScopeGuard([&] {
        ::unlink(temp.constData());
        ::rmdir(folder.constData());
        if (held >= 0)
            ::close(held);
    });
    errno = 0;
    bool ok = body(temp, error);
    if (ok) {
        const int sync = ::open(temp.constData(), O_RDONLY | O_CLOEXEC);
        if (sync < 0 || ::fsync(sync) != 0) {
            *error = MappedFile::systemText(errno);
            ok = false;
        }
        if (sync >= 0)
            ::close(sync);
    }
    // The file is as readable as one the system would make.
    if (ok)
        ::chmod(temp.constData(), exists ? existing.st_mode & 07777 : 0666 & ~processUmask());
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        *error = MappedFile::systemText(errno);
        ok = false;
    }
    return ok;
}

} // namespace safesave
