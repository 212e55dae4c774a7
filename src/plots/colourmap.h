#pragma once

#include <QColor>

#include <algorithm>

// Viridis, the perceptually uniform colour map: t in [0, 1] from dark blue through
// green to yellow. A polynomial fit to its table, within a few steps of 8 bits.
inline QRgb viridis(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    auto channel = [t](double c0, double c1, double c2, double c3, double c4, double c5, double c6) {
        const double v = c0 + t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * (c5 + t * c6)))));
        return int(std::clamp(v, 0.0, 1.0) * 255 + 0.5);
    };
    return qRgb(channel(0.2777273272234177, 0.1050930431085774, -0.3308618287255563, -4.634230498983486, 6.228269936347081,
                        4.776384997670288, -5.435455855934631),
                channel(0.005407344544966578, 1.404613529898575, 0.214847559468213, -5.799100973351585, 14.17993336680509,
                        -13.74514537774601, 4.645852612178535),
                channel(0.3340998053353061, 1.384590162594685, 0.09509516302823659, -19.33244095627987, 56.69055260068105,
                        -65.35303263337234, 26.3124352495832));
}
