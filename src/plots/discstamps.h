#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>

// Parts of the trajectory raster (trajectoryraster.cpp).
namespace raster {

// The pixels a scatter disc paints around a point, by where the point lies in its
// pixel (in 32nds of a pixel in x and y): those whose centre is within 2 px of it, the
// disc's 1.5 px radius and half of its 1 px outline. Each of the five rows is kept as
// the bytes for columns -2..1 (one 32-bit word) and for column +2.
class DiscStamps
{
public:
    static constexpr int steps = 32;
    // A stamp is exact for the middle of its 32nd, which lies within this of the point
    // itself: every pixel it paints is within 2 px plus this of the point, and every
    // pixel within 2 px less this is painted.
    static constexpr double slack = 0.71 / steps;

    struct Row
    {
        quint32 left = 0; // columns -2..1, one byte each
        quint8 right = 0; // column +2
    };

    static const DiscStamps &get()
    {
        static const DiscStamps stamps;
        return stamps;
    }

    // Where the stamp for a coordinate v is centred (x or y alike): the middle of its
    // 32nd. Never less for a larger v.
    static double centre(double v)
    {
        const double f = std::floor(v);
        return f + (std::clamp(int((v - f) * steps), 0, steps - 1) + 0.5) / steps;
    }

    const Row *at(double x, double y, int ix, int iy) const
    {
        const int fx = std::clamp(int((x - ix) * steps), 0, steps - 1);
        const int fy = std::clamp(int((y - iy) * steps), 0, steps - 1);
        return m_rows[fy * steps + fx];
    }

private:
    DiscStamps()
    {
        for (int fy = 0; fy < steps; ++fy) {
            for (int fx = 0; fx < steps; ++fx) {
                const double px = (fx + 0.5) / steps, py = (fy + 0.5) / steps;
                for (int dy = -2; dy <= 2; ++dy) {
                    quint8 bytes[5] = {};
                    for (int dx = -2; dx <= 2; ++dx) {
                        const double ex = dx + 0.5 - px, ey = dy + 0.5 - py;
                        bytes[dx + 2] = ex * ex + ey * ey <= 4.0 + 1e-9;
                    }
                    Row &row = m_rows[fy * steps + fx][dy + 2];
                    std::memcpy(&row.left, bytes, 4);
                    row.right = bytes[4];
                }
            }
        }
    }

    Row m_rows[steps * steps][5];
};

} // namespace raster
