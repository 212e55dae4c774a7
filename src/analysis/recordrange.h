#pragma once

#include <QtGlobal>

// Which records a view of the record index axis shows: the one rule for exports, the
// spectrum and the cursors.
namespace recordrange {

// The whole records of [lower, upper] among size records; false when the view holds
// none. Doubles are clamped first, so a view panned far away cannot overflow.
bool inView(double lower, double upper, qsizetype size, qsizetype *first, qsizetype *last);

} // namespace recordrange
