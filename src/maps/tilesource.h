#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

// Map tiles from the user's own files, never from the network: an MBTiles file (SQLite,
// its `tiles` table in TMS row order) or a folder of XYZ tiles ({z}/{x}/{y}.png|jpg).
// Tiles are asked for in XYZ numbering (row 0 at the north) and come decoded. Safe to
// use from several threads at once.
class TileSource
{
public:
    enum class Problem { None, Missing, NotMbtiles, NoTiles };
    // Levels past this are left out (no map has them; their numbers need more bits).
    static constexpr int MAX_ZOOM = 29;
    // A tile larger than this is taken as missing (a 256 px PNG takes tens of kilobytes).
    static constexpr qint64 MAX_TILE_BYTES = 16 << 20;

    virtual ~TileSource() = default;
    // An MBTiles file or an XYZ folder at path; null and *problem where it is neither.
    static std::shared_ptr<TileSource> open(const QString &path, Problem *problem);

    // What is wrong, in a line for the command line.
    static QString problemText(Problem problem);

    // The tile, decoded; a null image where there is none (or it does not decode).
    virtual QImage tile(int z, int x, int y) const = 0;
    int minZoom() const { return m_minZoom; }
    int maxZoom() const { return m_maxZoom; }
    const QString &path() const { return m_path; }

protected:
    QString m_path;
    int m_minZoom = 0, m_maxZoom = 0;
};
