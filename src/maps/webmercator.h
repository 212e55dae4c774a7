#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

// Web Mercator (EPSG:3857), the projection of web map tiles: metres on a sphere of the
// WGS 84 equatorial radius, x east and y north of longitude 0 on the equator.
namespace webmercator {

inline constexpr double RADIUS = 6378137.0;
inline constexpr double HALF_WORLD = std::numbers::pi * RADIUS; // the world spans [-HALF_WORLD, HALF_WORLD]
inline constexpr double MAX_LATITUDE = 85.051128779806592;     // where y reaches HALF_WORLD
inline constexpr int TILE_SIZE = 256;

inline double x(double longitude) { return RADIUS * longitude * std::numbers::pi / 180.0; }
inline double y(double latitude)
{
    const double phi = std::clamp(latitude, -MAX_LATITUDE, MAX_LATITUDE) * std::numbers::pi / 180.0;
    return RADIUS * std::log(std::tan(std::numbers::pi / 4 + phi / 2));
}
inline double longitude(double x) { return x / RADIUS * 180.0 / std::numbers::pi; }
inline double latitude(double y) { return (2 * std::atan(std::exp(y / RADIUS)) - std::numbers::pi / 2) * 180.0 / std::numbers::pi; }

// The width in metres of a tile of zoom level z.
inline double tileSpan(int z) { return 2 * HALF_WORLD / double(1 << z); }
// The column and the row (XYZ: from the north) of the tile of level z holding x or y.
inline double column(double x, int z) { return (x + HALF_WORLD) / tileSpan(z); }
inline double row(double y, int z) { return (HALF_WORLD - y) / tileSpan(z); }

// The level whose tiles come nearest to the view's scale (drawn between 0.71 and 1.41
// times their size), within [minZoom, maxZoom].
inline int zoomFor(double metresPerPixel, int minZoom, int maxZoom)
{
    if (!(metresPerPixel > 0))
        return maxZoom;
    const double z = std::round(std::log2(2 * HALF_WORLD / (TILE_SIZE * metresPerPixel)));
    return int(std::clamp(z, double(minZoom), double(maxZoom)));
}

} // namespace webmercator
