#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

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

// The y of each float latitude between two, made once with y(): the same numbers without
// a logarithm and a tangent for every record of a track. Latitudes outside it are worked
// out as they come.
class LatitudeTable
{
public:
    // Null where the latitudes between lo and hi are of both signs or too many (more
    // than 1 << 20 floats: a track that spans degrees, where the table would cost more
    // than it saves).
    static std::shared_ptr<const LatitudeTable> make(float lo, float hi)
    {
        if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi) || (lo < 0 && hi > 0))
            return nullptr;
        auto table = std::make_shared<LatitudeTable>();
        const quint32 a = magnitude(lo), b = magnitude(hi);
        table->m_first = std::min(a, b);
        const quint32 count = std::max(a, b) - table->m_first + 1;
        if (count > (1u << 20))
            return nullptr;
        table->m_negative = lo < 0 || hi < 0;
        table->m_y.resize(count);
        for (quint32 i = 0; i < count; ++i) {
            const quint32 bits = table->m_first + i;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            table->m_y[i] = webmercator::y(f);
        }
        return table;
    }
    bool covers(float lo, float hi) const
    {
        return (lo < 0) == m_negative && (hi < 0) == m_negative && magnitude(lo) - m_first < m_y.size()
            && magnitude(hi) - m_first < m_y.size();
    }
    double y(float latitude) const
    {
        const quint32 i = magnitude(latitude) - m_first;
        if (i < m_y.size() && (latitude < 0) == m_negative)
            return m_negative ? -m_y[i] : m_y[i];
        return webmercator::y(latitude);
    }

private:
    static quint32 magnitude(float v)
    {
        quint32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits & 0x7fffffffu;
    }
    quint32 m_first = 0;
    bool m_negative = false;
    std::vector<double> m_y; // y(|latitude|)
};

} // namespace webmercator
