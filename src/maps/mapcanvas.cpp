#include "maps/mapcanvas.h"

#include "maps/webmercator.h"

#include <QPainter>

#include <cmath>

namespace mapcanvas {

namespace {

// The columns and rows of level zoom that view shows, inclusive; clamped as doubles
// first, so that a view far off the world converts safely.
bool spanOf(const View &view, int zoom, int &x0, int &x1, int &y0, int &y1)
{
    if (!(view.east > view.west) || !(view.north > view.south))
        return false;
    const double last = double((1 << zoom) - 1);
    auto at = [last](double v) { return int(std::clamp(v, 0.0, last)); };
    x0 = at(std::floor(webmercator::column(view.west, zoom)));
    x1 = at(std::ceil(webmercator::column(view.east, zoom)) - 1);
    y0 = at(std::floor(webmercator::row(view.north, zoom)));
    y1 = at(std::ceil(webmercator::row(view.south, zoom)) - 1);
    return true;
}

} // namespace

qint64 tileCount(const View &view, int zoom)
{
    int x0, x1, y0, y1;
    return spanOf(view, zoom, x0, x1, y0, y1) ? qint64(x1 - x0 + 1) * (y1 - y0 + 1) : 0;
}

QList<QPoint> tilesOf(const View &view, int zoom)
{
    int x0, x1, y0, y1;
    QList<QPoint> tiles;
    if (!spanOf(view, zoom, x0, x1, y0, y1))
        return tiles;
    // From the middle out, so that what is looked at loads first.
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x)
            tiles.append({x, y});
    }
    const QPointF middle((x0 + x1) / 2.0, (y0 + y1) / 2.0);
    std::stable_sort(tiles.begin(), tiles.end(), [&](QPoint a, QPoint b) {
        return std::hypot(a.x() - middle.x(), a.y() - middle.y()) < std::hypot(b.x() - middle.x(), b.y() - middle.y());
    });
    return tiles;
}

void paintTiles(QPainter &painter, const View &view, int zoom, const TileAt &tileAt)
{
    const double sx = view.target.width() / (view.east - view.west);
    const double sy = view.target.height() / (view.north - view.south);
    // Where the tile (z, x, y) lies on the device.
    auto placeOf = [&](int z, int x, int y) {
        const double span = webmercator::tileSpan(z);
        const double west = x * span - webmercator::HALF_WORLD, north = webmercator::HALF_WORLD - y * span;
        return QRectF(view.target.left() + (west - view.west) * sx, view.target.top() + (view.north - north) * sy, span * sx, span * sy);
    };
    painter.save();
    painter.setClipRect(view.target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const QPoint &t : tilesOf(view, zoom)) {
        const QRectF place = placeOf(zoom, t.x(), t.y());
        if (const std::optional<QImage> image = tileAt(zoom, t.x(), t.y()); image && !image->isNull()) {
            painter.drawImage(place, *image);
            continue;
        }
        // Still coming, or missing from the map: a part of a lower level stands in.
        for (int up = 1; up <= 4 && zoom - up >= 0; ++up) {
            const int x = t.x() >> up, y = t.y() >> up;
            const std::optional<QImage> parent = tileAt(zoom - up, x, y);
            if (!parent || parent->isNull())
                continue;
            const int part = 1 << up;
            const double w = double(parent->width()) / part, h = double(parent->height()) / part;
            painter.drawImage(place, *parent, QRectF((t.x() - (x << up)) * w, (t.y() - (y << up)) * h, w, h));
            break;
        }
    }
    painter.restore();
}

} // namespace mapcanvas
