#include "maps/mapcanvas.h"

#include "maps/webmercator.h"

#include <QPainter>

#include <cmath>

namespace mapcanvas {

QList<QPoint> tilesOf(const View &view, int zoom)
{
    const int last = (1 << zoom) - 1;
    const int x0 = std::clamp(int(std::floor(webmercator::column(view.west, zoom))), 0, last);
    const int x1 = std::clamp(int(std::ceil(webmercator::column(view.east, zoom))) - 1, 0, last);
    const int y0 = std::clamp(int(std::floor(webmercator::row(view.north, zoom))), 0, last);
    const int y1 = std::clamp(int(std::ceil(webmercator::row(view.south, zoom))) - 1, 0, last);
    QList<QPoint> tiles;
    if (view.east <= view.west || view.north <= view.south)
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
        if (const std::optional<QImage> image = tileAt(zoom, t.x(), t.y())) {
            if (!image->isNull())
                painter.drawImage(place, *image);
            continue;
        }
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
