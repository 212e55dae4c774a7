#include "analysis/dataset.h"

#include "analysis/clocks.h"
#include "analysis/readouts.h"

#include <QFile>
#include <QFileSystemWatcher>

#include <sys/stat.h>

const QString Dataset::MARKER_HINT_TEXT =
    QStringLiteral("⚠ 多数记录不以 FF FF FF FF 开头：版本或模式可能选错了，或者这不是数据文件。");

Dataset::Dataset(QObject *parent)
    : QObject(parent), m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        if (!m_shrinkTold && m_table.file() && m_table.file()->shrank())
            emit shrank();
    });
    m_progress.setInterval(clocks::PROGRESS_MS);
    connect(&m_progress, &QTimer::timeout, this, [this] { emit detailProgress(m_pyramids.progress()); });
    connect(&m_pyramids, &Pyramids::started, this, [this] {
        m_progress.start();
        emit detailStarted();
    });
    connect(&m_pyramids, &Pyramids::finished, this, [this] {
        m_progress.stop();
        emit detailFinished();
    });
    m_growth.setInterval(clocks::GROWTH_CHECK_MS);
    connect(&m_growth, &QTimer::timeout, this, [this] {
        if (m_table.file() && m_table.file()->shrank())
            return; // cut by the other program: told as such, not followed
        struct stat st {};
        const qint64 whole = m_table.layout().size() > 0 ? qint64(m_table.size()) * m_table.layout().size() : 0;
        if (::stat(m_pathBytes.constData(), &st) != 0)
            return;
        if (st.st_dev != m_watchedDevice || st.st_ino != m_watchedInode) {
            m_growth.stop(); // another file under the name now: not more of these records
            return;
        }
        if (st.st_size < whole + m_table.layout().size())
            return;
        // The file mapped again at its new length: the records held are its first ones.
        QString error;
        const RecordTable longer = RecordTable::open(m_pathBytes, m_table.layout(), &error);
        if (error.isEmpty() && longer.size() > m_table.size())
            grow(longer);
    });
}

void Dataset::watchGrowth()
{
    struct stat st {};
    if (!m_table.file() || m_pathBytes.isEmpty() || ::stat(m_pathBytes.constData(), &st) != 0)
        return;
    // The file read, as the system knows it: a file put under its name later is another.
    m_watchedDevice = quint64(st.st_dev);
    m_watchedInode = quint64(st.st_ino);
    m_growth.start();
}

void Dataset::setRecords(RecordTable table, const QString &path, bool watch)
{
    setRecords(std::move(table), QFile::encodeName(path), watch);
}

void Dataset::setRecords(RecordTable table, const QByteArray &pathBytes, bool watch)
{
    const QString path = QFile::decodeName(pathBytes);
    m_pathBytes = pathBytes;
    m_table = std::move(table);
    m_columns = m_table.layout().isValid() ? columnConfigFor(m_table.layout()) : ColumnConfig();
    m_roles = fieldRoles(m_table.layout());
    m_firstTime = readouts::firstTimeOfDay(m_table, m_table.layout().indexOf(gps::TIME));
    m_path = path;
    m_endedAt = QDateTime();
    m_shrinkTold = false;
    m_receiving = false;
    m_growth.stop();
    m_progress.stop();
    const bool wasBuilding = m_pyramids.isBuilding();
    m_pyramids.build(m_table, m_roles);
    if (wasBuilding && !m_pyramids.isBuilding())
        emit detailFinished(); // the last records' build ended with them
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (watch && m_table.file() && !path.isEmpty())
        m_watcher->addPath(path);
    emit replaced();
}

void Dataset::grow(const RecordTable &table, const RecordTable &newest, qsizetype newestFirst)
{
    if (!m_table.layout().isValid() || !(table.layout() == m_table.layout())) {
        setRecords(table, QByteArray(), false);
        return;
    }
    if (table.size() <= m_table.size())
        return;
    const qsizetype before = m_table.size();
    m_table = table;
    // Too much at once to read on this thread: built anew on the worker.
    if (!m_pyramids.isBuilding() && table.size() - before > Pyramids::GROW_ON_WORKER)
        m_pyramids.build(m_table, m_roles);
    else
        m_pyramids.extend(m_table, newest, newestFirst);
    if (m_firstTime < 0)
        m_firstTime = readouts::firstTimeOfDay(m_table, m_table.layout().indexOf(gps::TIME));
    emit grown();
}

void Dataset::beginReception(const RecordLayout &layout)
{
    setRecords(RecordTable(layout, QByteArray()), QByteArray(), false);
    m_receiving = true;
}

void Dataset::endReception(RecordTable table, const QByteArray &path)
{
    const bool same = m_receiving && table.layout() == m_table.layout() && table.size() >= m_table.size();
    if (!same || table.isEmpty()) {
        setRecords(std::move(table), path, !path.isEmpty());
        return;
    }
    // The same records, and those that came since the last refresh: the detail is
    // extended, not built again.
    m_receiving = false;
    m_pathBytes = path;
    m_path = QFile::decodeName(path);
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!path.isEmpty() && table.file())
        m_watcher->addPath(m_path);
    if (table.size() > m_table.size()) {
        grow(table);
    } else {
        m_table = table; // read from the file from now on
        emit grown();
    }
}

void Dataset::cancelDetail()
{
    if (!m_pyramids.isBuilding())
        return;
    m_pyramids.cancel();
    m_progress.stop();
    emit detailFinished();
}

QString Dataset::markerHint() const
{
    // Most records of a data file begin with FF FF FF FF; when most do not, the version
    // or mode chosen does not fit the file, or it is no data file. A sample spread over
    // the file decides, so this costs the same for any size: runs of 64 records at 64
    // places, since each page of a mapped file first touched costs far more than reading
    // it (tens of microseconds on some virtual machines).
    const qsizetype n = m_table.size();
    constexpr qsizetype runs = 64, run = 64;
    qsizetype marked = 0, looked = 0;
    for (qsizetype r = 0; r < runs; ++r) {
        const qsizetype first = n <= runs * run ? r * run : r * (n / runs);
        for (qsizetype i = first; i < std::min(n, first + run); ++i, ++looked)
            marked += m_table.raw<quint32>(i, 0) == 0xFFFFFFFFu;
    }
    return looked > 0 && marked * 2 < looked ? MARKER_HINT_TEXT : QString();
}

QString Dataset::takeShrinkReport()
{
    const MappedFile *file = m_table.file();
    if (m_shrinkTold || !file || !file->shrank())
        return {};
    m_shrinkTold = true;
    return QStringLiteral("⚠ 文件在打开后被其他程序截断（打开时 %1 字节，现在 %2 字节）。截断部分的记录显示为 0，请重新打开文件。")
        .arg(file->size())
        .arg(std::max<qint64>(0, file->currentSize()));
}
