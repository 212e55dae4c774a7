#include "analysis/recordrange.h"

#include <algorithm>
#include <cmath>

namespace recordrange {

bool inView(double lower, double upper, qsizetype size, qsizetype *first, qsizetype *last)
{
    if (size <= 0 || !(lower <= upper))
        return false;
    const double end = double(size - 1);
    *first = qsizetype(std::ceil(std::clamp(lower, 0.0, end + 1)));
    *last = qsizetype(std::floor(std::clamp(upper, -1.0, end)));
    return *first <= *last;
}

} // namespace recordrange
