#include "maps/tilesource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <mutex>

namespace {

class MbTiles final : public TileSource
{
public:
    ~MbTiles() override
    {
        sqlite3_finalize(m_query);
        sqlite3_close(m_db);
    }

    static std::shared_ptr<TileSource> open(const QString &path, Problem *problem)
    {
        auto source = std::make_shared<MbTiles>();
        source->m_path = path;
        *problem = Problem::NotMbtiles;
        // Read only, and never made: a name that is no database is said, not created.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &source->m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK)
            return nullptr;
        // Every query is bounded in time: a tiles "table" that is a view of endless
        // recursion would otherwise spin for ever.
        sqlite3_progress_handler(source->m_db, 100, &MbTiles::pastDeadline, source.get());
        sqlite3_stmt *levels = nullptr;
        // Rows that cannot be tiles (a zoom that is no level) are passed over, not let blank the map.
        if (sqlite3_prepare_v2(source->m_db,
                               "SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles "
                               "WHERE typeof(zoom_level) = 'integer' AND zoom_level BETWEEN 0 AND 29",
                               -1, &levels, nullptr)
            != SQLITE_OK)
            return nullptr;
        source->m_deadline = std::chrono::steady_clock::now() + OPEN_LIMIT;
        const int step = sqlite3_step(levels);
        const bool any = step == SQLITE_ROW && sqlite3_column_type(levels, 0) != SQLITE_NULL;
        if (any) {
            source->m_minZoom = std::clamp(sqlite3_column_int(levels, 0), 0, MAX_ZOOM);
            source->m_maxZoom = std::clamp(sqlite3_column_int(levels, 1), source->m_minZoom, MAX_ZOOM);
        }
        sqlite3_finalize(levels);
        if (step != SQLITE_ROW)
            return nullptr; // not a database, or a damaged one
        if (!any) {
            *problem = Problem::NoTiles;
            return nullptr;
        }
        if (sqlite3_prepare_v2(source->m_db, "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3",
                               -1, &source->m_query, nullptr)
            != SQLITE_OK)
            return nullptr;
        *problem = Problem::None;
        return source;
    }

    QImage tile(int z, int x, int y) const override
    {
        if (z < 0 || z > MAX_ZOOM || x < 0 || y < 0 || x >= (1 << z) || y >= (1 << z))
            return {};
        QByteArray bytes;
        {
            std::lock_guard lock(m_mutex);
            // A file that once took too long serves no more: a map of many tiles would
            // otherwise wait out the limit for each.
            if (m_stalled)
                return {};
            sqlite3_reset(m_query);
            sqlite3_bind_int(m_query, 1, z);
            sqlite3_bind_int(m_query, 2, x);
            sqlite3_bind_int(m_query, 3, (1 << z) - 1 - y); // TMS rows count from the south
            m_deadline = std::chrono::steady_clock::now() + TILE_LIMIT;
            const auto began = std::chrono::steady_clock::now();
            const int step = sqlite3_step(m_query);
            // A tile is one row found by its key, far within a blink; a file whose
            // queries keep taking longer is no tile store to wait on, tile after tile.
            if (std::chrono::steady_clock::now() - began > SLOW_TILE)
                ++m_slow;
            m_stalled = step == SQLITE_INTERRUPT || m_slow >= SLOW_TILES_ALLOWED;
            if (step == SQLITE_ROW && sqlite3_column_bytes(m_query, 0) <= MAX_TILE_BYTES) {
                const void *blob = sqlite3_column_blob(m_query, 0);
                bytes = QByteArray(static_cast<const char *>(blob), sqlite3_column_bytes(m_query, 0));
            }
        }
        return QImage::fromData(bytes);
    }

private:
    static constexpr std::chrono::milliseconds OPEN_LIMIT{1500}, TILE_LIMIT{1000};
    static int pastDeadline(void *self)
    {
        return std::chrono::steady_clock::now() > static_cast<MbTiles *>(self)->m_deadline ? 1 : 0;
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_query = nullptr;
    mutable std::mutex m_mutex;
    mutable std::chrono::steady_clock::time_point m_deadline; // of the query running, under m_mutex
    mutable bool m_stalled = false;                           // under m_mutex
    mutable int m_slow = 0;                                   // under m_mutex
    static constexpr std::chrono::milliseconds SLOW_TILE{250};
    static constexpr int SLOW_TILES_ALLOWED = 3;
};

class XyzFolder final : public TileSource
{
public:
    static std::shared_ptr<TileSource> open(const QString &path, Problem *problem)
    {
        auto source = std::make_shared<XyzFolder>();
        source->m_path = path;
        int lowest = 99, highest = -1;
        for (const QString &name : QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const int z = name.toInt(&number);
            if (number && z >= 0 && z <= MAX_ZOOM && name == QString::number(z) && !QDir(path + '/' + name).isEmpty()) {
                lowest = std::min(lowest, z);
                highest = std::max(highest, z);
            }
        }
        if (highest < 0) {
            *problem = Problem::NoTiles;
            return nullptr;
        }
        source->m_minZoom = lowest;
        source->m_maxZoom = highest;
        *problem = Problem::None;
        return source;
    }

    QImage tile(int z, int x, int y) const override
    {
        if (z < 0 || z > MAX_ZOOM || x < 0 || y < 0 || x >= (1 << z) || y >= (1 << z))
            return {};
        // Joined, not formatted: a folder's name may hold a '%'.
        const QString stem = m_path + u'/' + QString::number(z) + u'/' + QString::number(x) + u'/' + QString::number(y) + u'.';
        for (const char *suffix : {"png", "jpg", "jpeg"}) {
            // Regular files only (a FIFO would block the loader), and of a tile's size.
            const QFileInfo info(stem + QLatin1String(suffix));
            if (!info.isFile() || info.size() > MAX_TILE_BYTES)
                continue;
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                return QImage::fromData(file.read(MAX_TILE_BYTES));
        }
        return {};
    }
};

} // namespace

QString TileSource::problemText(Problem problem)
{
    switch (problem) {
    case Problem::Missing: return QStringLiteral("no such file or folder");
    case Problem::NotMbtiles: return QStringLiteral("not an MBTiles file (an SQLite database with a tiles table)");
    case Problem::NoTiles: return QStringLiteral("no tiles in it");
    case Problem::None: break;
    }
    return {};
}

std::shared_ptr<TileSource> TileSource::open(const QString &path, Problem *problem)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *problem = Problem::Missing;
        return nullptr;
    }
    if (info.isDir())
        return XyzFolder::open(path, problem);
    // A FIFO or a device would hang the open; neither holds a map.
    if (!info.isFile()) {
        *problem = Problem::NotMbtiles;
        return nullptr;
    }
    return MbTiles::open(path, problem);
}
