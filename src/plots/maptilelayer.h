#pragma once

#include "analysis/handoff.h"
#include "maps/mapcanvas.h"
#include "maps/tilesource.h"

#include <qcustomplot.h>

#include <QCache>

#include <condition_variable>
#include <mutex>
#include <thread>

// The base map under a track drawn in Web Mercator metres: the tiles of the level that
// the view's scale asks for, loaded and decoded on a worker thread into a bounded cache.
// What is not loaded yet is stood in for by a lower level's tile, scaled, or left blank;
// each tile that arrives asks for a replot.
class MapTileLayer : public QCPLayerable
{
    Q_OBJECT

public:
    // At most this many decoded tiles are kept (a 256 px tile takes 256 KiB).
    static constexpr int CACHE_TILES = 512;

    MapTileLayer(QCPAxis *keyAxis, QCPAxis *valueAxis);
    ~MapTileLayer() override;

    void setSource(std::shared_ptr<TileSource> source);
    const std::shared_ptr<TileSource> &source() const { return m_source; }
    // Whether a tile that arrives asks for a replot (the default): a plot drawn once to
    // an image waits for them all (isComplete) and is drawn then.
    void setReplotOnArrival(bool on) { m_replotOnArrival = on; }
    // The tile level of the last drawing, -1 before one or without tiles.
    int zoom() const { return m_zoom; }
    // Whether every tile of the last drawing was there (or is known to be missing).
    bool isComplete() const;
    // The view the axes show now, on the device pixels of the axis rect.
    mapcanvas::View currentView() const;

signals:
    void tilesArrived();

protected:
    void applyDefaultAntialiasingHint(QCPPainter *) const override {}
    void draw(QCPPainter *painter) override;

private:
    // The lower-level tile that would stand in for tile t of the current level, missing
    // from the map, and is not loaded yet (empty: none is needed or every one was tried).
    QList<quint64> standInsWanted(QPoint t) const;
    static quint64 keyOf(int z, int x, int y) { return (quint64(z) << 58) | (quint64(x) << 29) | quint64(y); }
    std::optional<QImage> cached(int z, int x, int y) const;
    void workerLoop();

    QCPAxis *m_keyAxis;
    QCPAxis *m_valueAxis;
    std::shared_ptr<TileSource> m_source;
    int m_zoom = -1;
    bool m_replotOnArrival = true;
    QList<QPoint> m_drawnTiles;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QCache<quint64, QImage> m_cache{CACHE_TILES}; // a missing tile as a null image
    std::shared_ptr<TileSource> m_loading;        // the worker's source
    QList<quint64> m_wanted;                       // newest view's first
    quint64 m_generation = 0;
    bool m_quit = false;
    Handoff m_handoff{this};
    std::thread m_worker;
};
