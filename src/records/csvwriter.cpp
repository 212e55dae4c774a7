#include "csvwriter.h"

#include "chunkwriter.h"

#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <deque>
#include <future>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace csv {

QByteArray header(const RecordLayout &layout)
{
    return layout.fieldNames().join(QLatin1Char(',')).toUtf8() + '\n';
}

char *formatFloat(char *out, float v)
{
    if (std::isnan(v)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::isinf(v)) {
        const char *text = v < 0 ? "-inf" : "inf";
        const size_t n = v < 0 ? 4 : 3;
        std::memcpy(out, text, n);
        return out + n;
    }
    char *end = std::to_chars(out, out + 24, v).ptr;
    for (const char *p = out; p != end; ++p) {
        if (*p == '.' || *p == 'e')
            return end;
    }
    *end++ = '.';
    *end++ = '0';
    return end;
}

void appendRows(const RecordTable &table, qsizetype first, qsizetype count, QByteArray &out)
{
    const RecordLayout &layout = table.layout();
    const int recSize = layout.size();
    const auto &fields = layout.fields();
    // Worst case per field: 16 chars of a float or 11 of an integer, plus the separator.
    const qsizetype maxLine = qsizetype(fields.size()) * 18 + 1;
    const qsizetype start = out.size();
    out.resize(start + count * maxLine);
    char *o = out.data() + start;
    const char *rec = table.bytes().constData() + first * recSize;
    for (qsizetype r = 0; r < count; ++r, rec += recSize) {
        for (int i = 0; i < fields.size(); ++i) {
            const RecordField &f = fields[i];
            const char *p = rec + f.offset;
            switch (f.type) {
            case FieldType::U32: { quint32 v; std::memcpy(&v, p, 4); o = std::to_chars(o, o + 12, v).ptr; break; }
            case FieldType::I32: { qint32 v; std::memcpy(&v, p, 4); o = std::to_chars(o, o + 12, v).ptr; break; }
            case FieldType::U16: { quint16 v; std::memcpy(&v, p, 2); o = std::to_chars(o, o + 12, v).ptr; break; }
            case FieldType::F32: { float v; std::memcpy(&v, p, 4); o = formatFloat(o, v); break; }
            }
            *o++ = ',';
        }
        o[-1] = '\n';
    }
    out.truncate(o - out.constData());
}

bool writeStream(const RecordLayout &layout, const std::function<Slice()> &next, QIODevice &device, QString *error)
{
    ChunkWriter writer(device);
    bool ok = writer.put(header(layout));
    std::deque<std::future<QByteArray>> formatting;
    for (Slice slice = next(); ok && slice.count > 0; slice = next()) {
        formatting.push_back(std::async(std::launch::async, [slice] {
            QByteArray text;
            appendRows(slice.table, slice.first, slice.count, text);
            return text;
        }));
        if (formatting.size() >= 2) {
            ok = writer.put(formatting.front().get());
            formatting.pop_front();
        }
    }
    for (; ok && !formatting.empty(); formatting.pop_front())
        ok = writer.put(formatting.front().get());
    return writer.finish(error) && ok;
}

bool write(const RecordTable &table, QIODevice &device, QString *error)
{
    constexpr qsizetype chunkRecords = 16384;
    qsizetype first = 0;
    return writeStream(table.layout(), [&] {
        if (const MappedFile *file = table.file())
            file->willNeed(first * table.layout().size(), 4 * chunkRecords * table.layout().size());
        const Slice slice{table, first, std::min(chunkRecords, table.size() - first)};
        first += slice.count;
        return slice;
    }, device, error);
}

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

} // namespace

bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error)
{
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
    return true;
}

bool saveWith(const QByteArray &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error)
{
    auto failWith = [&](int e) {
        if (error)
            *error = systemText(e);
        return false;
    };
    struct stat st {};
    const bool exists = ::stat(path.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return failWith(errno);
        QFile direct;
        direct.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        return body(direct, error);
    }
    // A link stays a link: its target is what gets replaced, also a target that is
    // not there yet.
    QByteArray target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(target.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            break;
        QByteArray to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.constData(), to.data(), size_t(to.size()));
        if (n <= 0)
            break;
        to.truncate(n);
        const qsizetype slash = target.lastIndexOf('/');
        target = (to.startsWith('/') || slash < 0) ? to : target.left(slash + 1) + to;
    }
    // The new file goes beside the target under a short name of its own, so that a
    // target whose name is as long as names may be still works.
    const qsizetype slash = target.lastIndexOf('/');
    QByteArray temp = (slash < 0 ? QByteArray() : target.left(slash + 1)) + ".csvsave-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return failWith(errno);
    // The new file keeps the mode of the one it replaces, or gets the usual one.
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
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
        ::unlink(temp.constData());
        throw;
    }
    file.close();
    if (ok && ::fdatasync(fd) != 0)
        ok = failWith(errno);
    if (::close(fd) != 0 && ok)
        ok = failWith(errno);
    if (ok && ::rename(temp.constData(), target.constData()) != 0)
        ok = failWith(errno);
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

bool saveWith(const QString &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error)
{
    return saveWith(QFile::encodeName(path), body, error);
}

bool save(const RecordTable &table, const QString &path, QString *error)
{
    return saveWith(path, [&](QIODevice &device, QString *err) { return write(table, device, err); }, error);
}

} // namespace csv
