/*
 * Turns a stretch of the record index axis into whole record indexes; pick maps each choice of
 * span to such a stretch, and inView rounds it inwards.
 */
#include "analysis/recordrange.h"

#include <algorithm>
#include <cmath>

namespace recordrange {

bool inView(double lower, double upper, qsizetype size, qsizetype *first, qsizetype *last)
{
    if (size <= 0 || !(lower <= upper))
        return false;
    // A view of 2.3 to 5.8 over ten records gives 3 to 5. Beyond the right end, first becomes size
    // and last size - 1, so the comparison below fails.
    const double end = double(size - 1);
    *first = qsizetype(std::ceil(std::clamp(lower, 0.0, end + 1)));
    *last = qsizetype(std::floor(std::clamp(upper, -1.0, end)));
    return *first <= *last;
}

bool pick(Span span, qsizetype size, double lower, double upper, double a, double b, qsizetype *first, qsizetype *last)
{
    switch (span) {
    case Span::All:
        *first = 0;
        *last = size - 1;
        return size > 0;
    case Span::Visible:
        return inView(lower, upper, size, first, last);
    case Span::Cursors:
        // A cursor stands on a record; one between two records counts the one below it.
        return inView(std::floor(std::min(a, b)), std::floor(std::max(a, b)), size, first, last);
    }
    return false;
}

} // namespace recordrange
