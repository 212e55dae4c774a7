#include "plots/maptilelayer.h"

#include "maps/webmercator.h"

MapTileLayer::MapTileLayer(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPLayerable(keyAxis->parentPlot(), QString(), keyAxis->axisRect()), m_keyAxis(keyAxis), m_valueAxis(valueAxis)
{
    m_worker = std::thread([this] { workerLoop(); });
}

MapTileLayer::~MapTileLayer()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void MapTileLayer::setSource(std::shared_ptr<TileSource> source)
{
    m_source = std::move(source);
    m_zoom = -1;
    m_drawnTiles.clear();
    std::lock_guard lock(m_mutex);
    m_cache.clear();
    m_wanted.clear();
    m_loading = m_source;
    ++m_generation;
}

mapcanvas::View MapTileLayer::currentView() const
{
    const QCPRange keys = m_keyAxis->range(), values = m_valueAxis->range();
    return {keys.lower, values.lower, keys.upper, values.upper, QRectF(m_keyAxis->axisRect()->rect())};
}

std::optional<QImage> MapTileLayer::cached(int z, int x, int y) const
{
    std::lock_guard lock(m_mutex);
    if (const QImage *image = m_cache.object(keyOf(z, x, y)))
        return *image;
    return std::nullopt;
}

bool MapTileLayer::isComplete() const
{
    if (!m_source)
        return true;
    if (m_zoom < 0)
        return false;
    return std::all_of(m_drawnTiles.cbegin(), m_drawnTiles.cend(), [&](QPoint t) { return standInsWanted(t).isEmpty() && cached(m_zoom, t.x(), t.y()); });
}

QList<quint64> MapTileLayer::standInsWanted(QPoint t) const
{
    // A tile missing from the map has a lower level's stand in (as paintTiles draws it):
    // the levels below are asked for until one has it.
    const std::optional<QImage> tile = cached(m_zoom, t.x(), t.y());
    if (!tile || !tile->isNull())
        return {};
    for (int up = 1; up <= 4 && m_zoom - up >= m_source->minZoom(); ++up) {
        const std::optional<QImage> parent = cached(m_zoom - up, t.x() >> up, t.y() >> up);
        if (!parent)
            return {keyOf(m_zoom - up, t.x() >> up, t.y() >> up)};
        if (!parent->isNull())
            return {};
    }
    return {};
}

void MapTileLayer::draw(QCPPainter *painter)
{
    if (!m_source)
        return;
    const mapcanvas::View view = currentView();
    if (!(view.metresPerPixel() > 0))
        return;
    m_zoom = webmercator::zoomFor(view.metresPerPixel(), m_source->minZoom(), m_source->maxZoom());
    // A view far wider than the map's lowest level is drawn for would take its tiles by
    // the thousand, each a few pixels: the map is left out there.
    // So is a view that needs more tiles than the cache holds (each arriving would push
    // out another the view needs).
    m_drawnTiles.clear();
    if (webmercator::zoomFor(view.metresPerPixel(), 0, TileSource::MAX_ZOOM) < m_source->minZoom() - 3
        || mapcanvas::tileCount(view, m_zoom) > CACHE_TILES / 2)
        return;
    m_drawnTiles = mapcanvas::tilesOf(view, m_zoom);
    QList<quint64> wanted;
    mapcanvas::paintTiles(*painter, view, m_zoom, [&](int z, int x, int y) {
        std::optional<QImage> image = cached(z, x, y);
        if (!image && z == m_zoom)
            wanted.append(keyOf(z, x, y));
        return image;
    });
    for (const QPoint &t : std::as_const(m_drawnTiles))
        wanted += standInsWanted(t);
    if (!wanted.isEmpty()) {
        {
            std::lock_guard lock(m_mutex);
            m_wanted = wanted; // what an older view wanted and did not get is not wanted now
        }
        m_wake.notify_one();
    }
}

void MapTileLayer::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_quit || !m_wanted.isEmpty(); });
        if (m_quit)
            return;
        const quint64 key = m_wanted.takeFirst();
        if (m_cache.contains(key) || !m_loading)
            continue;
        const std::shared_ptr<TileSource> source = m_loading;
        const quint64 generation = m_generation;
        lock.unlock();
        const int z = int(key >> 58), x = int((key >> 29) & ((1u << 29) - 1)), y = int(key & ((1u << 29) - 1));
        // Tiles are kept at 256 px whatever their file has, so that the cache's bound holds.
        QImage image = source->tile(z, x, y);
        if (!image.isNull() && (image.width() > webmercator::TILE_SIZE || image.height() > webmercator::TILE_SIZE))
            image = image.scaled(webmercator::TILE_SIZE, webmercator::TILE_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        lock.lock();
        if (generation != m_generation)
            continue;
        // A tile the map lacks: the level below is wanted to stand in, whether or not a
        // replot comes to ask for it (a picture made without a display waits for it).
        if (image.isNull() && z > source->minZoom())
            m_wanted.prepend(keyOf(z - 1, x >> 1, y >> 1));
        m_cache.insert(key, new QImage(std::move(image)));
        lock.unlock();
        // Replots asked for while one is queued are one.
        m_handoff.post([this] {
            emit tilesArrived();
            if (m_replotOnArrival)
                parentPlot()->replot(QCustomPlot::rpQueuedReplot);
        });
        lock.lock();
    }
}
