#pragma once

#include "maps/tilesource.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

// Drawing a part of the Web Mercator plane from tiles.
namespace mapcanvas {

// A part of the plane in metres (x east, y north) and the pixels it is drawn on.
struct View
{
    double west = 0, south = 0, east = 0, north = 0;
    QRectF target; // device pixels
    double metresPerPixel() const { return target.width() > 0 ? (east - west) / target.width() : 0; }
};

// A tile as far as it is known: nullopt while it is not loaded yet, a null image where
// there is none.
using TileAt = std::function<std::optional<QImage>(int z, int x, int y)>;

// Draws the tiles of level zoom under view, each scaled to where it lies. A tile that is
// not loaded yet is stood in for by the part of a loaded tile of a lower level (up to
// four levels) that covers it; one that does not exist is left blank.
void paintTiles(QPainter &painter, const View &view, int zoom, const TileAt &tileAt);

// The tiles of level zoom that view shows, as (x, y) pairs, from the middle out; and
// how many they are, without listing them.
QList<QPoint> tilesOf(const View &view, int zoom);
qint64 tileCount(const View &view, int zoom);

} // namespace mapcanvas
