#include "records/blockindex.h"

#include "records/safesave.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr char MAGIC[] = "DABLOCKS";
constexpr qint32 VERSION = 3; // 3: a checksum of the whole index at its end

// What tells that the file is the one the index was made over: any write to it, an
// append included, changes its change time, which no program can set back (a copy that
// keeps the modification time is a new file with a change time of its own).
struct Identity
{
    qint64 device = 0, inode = 0, size = 0, modified = 0, changed = 0; // times in ns
    bool read(const QString &path)
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        device = qint64(st.st_dev);
        inode = qint64(st.st_ino);
        size = qint64(st.st_size);
        modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        return true;
    }
    friend bool operator==(const Identity &a, const Identity &b)
    {
        return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
    }
};

// The bytes of a whole block, hashed: what tells that the records are still those.
QByteArray blockHash(const RecordTable &table, qsizetype block)
{
    const qsizetype size = table.layout().size() * BlockIndex::BLOCK;
    QByteArray bytes(size, Qt::Uninitialized);
    table.read(block * BlockIndex::BLOCK, BlockIndex::BLOCK, bytes.data());
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

} // namespace

BlockIndex::BlockIndex(const RecordTable &table)
    : m_table(table), m_blocks(table.size() / BLOCK), m_fields(size_t(table.layout().fields().size()))
{
}

qsizetype BlockIndex::known() const
{
    qsizetype n = 0;
    for (const Field &f : m_fields)
        n += std::count_if(f.lo.cbegin(), f.lo.cend(), [](double v) { return !std::isnan(v); });
    return n;
}

void BlockIndex::prepare(int field)
{
    Field &f = m_fields[size_t(field)];
    f.lo.resize(size_t(m_blocks), std::numeric_limits<double>::quiet_NaN());
    f.hi.resize(size_t(m_blocks), std::numeric_limits<double>::quiet_NaN());
}

bool BlockIndex::bounds(int field, qsizetype from, qsizetype to, double &lo, double &hi) const
{
    if (field < 0 || size_t(field) >= m_fields.size() || from >= to)
        return false;
    const Field &f = m_fields[size_t(field)];
    const qsizetype first = from / BLOCK, last = (to - 1) / BLOCK;
    if (last >= qsizetype(f.lo.size()))
        return false;
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    for (qsizetype b = first; b <= last; ++b) {
        if (std::isnan(f.lo[size_t(b)]))
            return false;
        lo = std::min(lo, f.lo[size_t(b)]);
        hi = std::max(hi, f.hi[size_t(b)]);
    }
    return true;
}

BlockIndex BlockIndex::load(const QString &recording, const RecordTable &table)
{
    BlockIndex index(table);
    // Taken only whole: the checksum at its end must be that of all before it. A FIFO,
    // a device or a file far larger than an index of these records is not read.
    const qint64 most = 4096 + qint64(index.m_blocks) * 16 * (table.layout().fieldCount() + 1) + 1024 * table.layout().fieldCount();
    QByteArray bytes;
    QString why;
    if (index.m_blocks == 0 || !safesave::readSmall(fileFor(recording), most, bytes, &why) || bytes.size() < 32
        || QCryptographicHash::hash(QByteArrayView(bytes).first(bytes.size() - 32), QCryptographicHash::Sha256) != bytes.right(32))
        return index;
    bytes.chop(32);
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    in.setByteOrder(QDataStream::LittleEndian);
    in.setFloatingPointPrecision(QDataStream::DoublePrecision);
    QByteArray magic(8, Qt::Uninitialized);
    qint32 version = 0, block = 0, recordSize = 0, fieldCount = 0;
    QString layout;
    Identity kept, now;
    qint64 blocks = 0;
    QByteArray firstHash, lastHash;
    if (in.readRawData(magic.data(), 8) != 8 || magic != MAGIC)
        return index;
    in >> version >> block >> recordSize >> layout >> kept.device >> kept.inode >> kept.size >> kept.modified >> kept.changed
        >> blocks >> firstHash >> lastHash >> fieldCount;
    if (in.status() != QDataStream::Ok || version != VERSION || block != BLOCK || recordSize != table.layout().size()
        || layout != table.layout().name() || blocks <= 0 || blocks > index.m_blocks || !now.read(recording) || !(now == kept)
        || fieldCount > qint32(index.m_fields.size()) || firstHash != blockHash(table, 0)
        || lastHash != blockHash(table, blocks - 1))
        return index;
    for (qint32 i = 0; i < fieldCount; ++i) {
        QString name;
        in >> name;
        const int field = table.layout().indexOf(name);
        if (field < 0 || in.status() != QDataStream::Ok)
            return BlockIndex(table);
        index.prepare(field);
        Field &f = index.m_fields[size_t(field)];
        for (qint64 b = 0; b < blocks; ++b)
            in >> f.lo[size_t(b)] >> f.hi[size_t(b)];
    }
    if (in.status() != QDataStream::Ok)
        return BlockIndex(table);
    index.m_knownAtLoad = index.known();
    return index;
}

bool BlockIndex::save(const QString &recording, QString *error) const
{
    QList<int> fields;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (!m_fields[i].lo.empty())
            fields.append(int(i));
    }
    if (m_blocks == 0 || fields.isEmpty())
        return true;
    Identity now;
    if (!now.read(recording)) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);
    out.writeRawData(MAGIC, 8);
    out << VERSION << qint32(BLOCK) << qint32(m_table.layout().size()) << m_table.layout().name() << now.device << now.inode
        << now.size << now.modified << now.changed << qint64(m_blocks) << blockHash(m_table, 0)
        << blockHash(m_table, m_blocks - 1) << qint32(fields.size());
    for (int field : fields) {
        out << m_table.layout().fields()[field].name;
        const Field &f = m_fields[size_t(field)];
        for (qsizetype b = 0; b < m_blocks; ++b)
            out << f.lo[size_t(b)] << f.hi[size_t(b)];
    }
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // Beside the recording: a link planted at the name is replaced, never followed.
    return safesave::saveBeside(fileFor(recording), bytes, error);
}
