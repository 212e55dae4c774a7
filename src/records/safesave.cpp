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

// When this process started, in seconds since the epoch; 0 when it cannot be told.
time_t processStart()
{
    QFile stat(QStringLiteral("/proc/self/stat")), all(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !all.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(19).toLongLong(); // field 22: start time after boot
    qint64 boot = 0;
    for (const QByteArray &l : all.readAll().split('\n'))
        if (l.startsWith("btime "))
            boot = l.mid(6).trimmed().toLongLong();
    const long hz = sysconf(_SC_CLK_TCK);
    return boot > 0 && hz > 0 ? time_t(boot + ticks / hz) : 0;
}

// Named partial files of ours in folder that a run killed before us left behind: only
// those last written before this process started, so another window's export that is
// still going on keeps its file.
void removeStale(const QByteArray &folder)
{
    const time_t started = processStart();
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir || started == 0) {
        if (dir)
            ::closedir(dir);
        return;
    }
    const size_t prefix = std::strlen(TEMP_PREFIX);
    while (const dirent *e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, TEMP_PREFIX, prefix) != 0 || std::strlen(e->d_name) != prefix + 6)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_mtime < started)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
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

bool saveWith(const QByteArray &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error)
{
    auto failWith = [&](int e) {
        if (error)
            *error = e == ENXIO ? QCoreApplication::translate("records", "没有程序在读取（%1）").arg(systemText(e)) : systemText(e);
        return false;
    };
    struct stat st {};
    const bool exists = ::stat(path.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        return failWith(errno); // a loop of links among them: never replaced by a file
    if (exists && !S_ISREG(st.st_mode)) {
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
    const QByteArray target = resolveLinks(path, &loop);
    if (loop)
        return failWith(loop);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    // The new file keeps the mode of the one it replaces, or gets the usual one.
    mode_t mode = 0666;
    if (exists) {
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
        for (int attempt = 0; attempt < 100 && temp.isEmpty(); ++attempt) {
            QByteArray name = (slash < 0 ? QByteArray() : target.left(slash + 1)) + TEMP_PREFIX + "XXXXXX";
            const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            for (qsizetype i = name.size() - 6; i < name.size(); ++i)
                name[i] = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
            const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
            if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                temp = name;
            else if (errno != EEXIST)
                ok = failWith(errno);
            if (!ok)
                break;
        }
        if (ok && temp.isEmpty())
            ok = failWith(EEXIST);
    }
    if (::close(fd) != 0 && ok)
        ok = failWith(errno);
    if (ok && ::rename(temp.constData(), target.constData()) != 0)
        ok = failWith(errno);
    if (!ok && !temp.isEmpty())
        ::unlink(temp.constData());
    return ok;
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
    QByteArray temp = dir + '/' + TEMP_PREFIX + "XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = MappedFile::systemText(errno);
        return false;
    }
    ::close(fd);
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
    // The file is as readable as one the system would make (mkstemp makes it private).
    if (ok)
        ::chmod(temp.constData(), exists ? existing.st_mode & 07777 : 0666 & ~processUmask());
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        *error = MappedFile::systemText(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

} // namespace safesave
